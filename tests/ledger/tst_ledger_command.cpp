// pelmora-ledger as a line engineer runs it: a CSV a spreadsheet takes as it
// is, filters, and verify's exit status.

#include "ledger/LocalLedger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace Ledger;

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

// As another user ("nobody") when the tests run as root.
Run ledger(const QStringList& arguments, bool asOtherUser = false)
{
    QString program = qEnvironmentVariable("PELMORA_BIN_DIR") + QStringLiteral("/pelmora-ledger");
    QStringList words = arguments;
    if (asOtherUser && ::geteuid() == 0) {
        words = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program} + arguments;
        program = QStringLiteral("setpriv");
    }
    QProcess p;
    p.start(program, words);
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// RFC 4180 as a spreadsheet reads it.
QList<QStringList> readCsv(const QByteArray& bytes)
{
    QList<QStringList> rows{{}};
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += text[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            rows.last() << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            rows.last() << field;
            field.clear();
            rows.append(QStringList{});
            ++i;
        } else {
            field += c;
        }
    }
    rows.removeLast();
    return rows;
}

}  // namespace

class LedgerCommandTest : public QObject {
    Q_OBJECT
private slots:
    void csvFiltersAndVerify()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ledger.sqlite"));
        const QStringList fixtures{QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("bench, left\nrow 2")};
        {
            LocalLedger l(path);
            for (int n = 0; n < 4; ++n) {
                UnitRecord r;
                r.id = QUuid::createUuid();
                r.host = QStringLiteral("bench-4");
                r.fixtureName = fixtures[n % 2];
                r.unitNumber = n + 1;
                r.recipeName = QStringLiteral("rev C");
                r.start = QDateTime(QDate(2026, 12, 9), QTime(8 + n, 0), Qt::UTC);
                r.labels = {LabelRecord{3, QStringLiteral("-inner.epl"), QString(64, QLatin1Char('c')), 200, 200,
                                        true, n != 1, n != 1 ? QStringLiteral("loaded") : QStringLiteral("written"), {}}};
                l.begin(r);
                r.result = n == 1 ? QStringLiteral("fail") : QStringLiteral("pass");
                r.why = QStringLiteral("release not confirmed");
                l.close(r);
            }
        }
        const QStringList where{QStringLiteral("--ledger"), path};

        Run csv = ledger(where + QStringList{QStringLiteral("export"), QStringLiteral("--csv")});
        QCOMPARE(csv.status, 0);
        QVERIFY(csv.out.startsWith("\xEF\xBB\xBF"));
        const QList<QStringList> rows = readCsv(csv.out.mid(3));
        QCOMPARE(rows.size(), 5);
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), rows.first().size());
        const qsizetype fixture = rows.first().indexOf(QStringLiteral("fixture"));
        const qsizetype file = rows.first().indexOf(QStringLiteral("slot3_file"));
        QCOMPARE(rows[1][fixture], QStringLiteral("'=HYPERLINK(\"http://x\")"));
        QCOMPARE(rows[2][fixture], fixtures[1]);
        QCOMPARE(rows[1][file], QStringLiteral("'-inner.epl"));
        QCOMPARE(rows[2][rows.first().indexOf(QStringLiteral("slot3_holds"))], QStringLiteral("written"));

        Run failed = ledger(where + QStringList{QStringLiteral("export"), QStringLiteral("--json"), QStringLiteral("--result"),
                                                QStringLiteral("fail"), QStringLiteral("--since"), QStringLiteral("2026-12-09T09:00Z")});
        QCOMPARE(failed.status, 0);
        QCOMPARE(failed.out.count('\n'), 1);
        QVERIFY(failed.out.contains("\"unitNumber\":2"));
        QCOMPARE(ledger(where + QStringList{QStringLiteral("list"), QStringLiteral("--until"), QStringLiteral("2026-12-09T10:00Z")})
                     .out.count('\n'),
                 3);

        QCOMPARE(ledger(where + QStringList{QStringLiteral("verify")}).status, 0);

        // A copy nobody may write, read by another user; another program's
        // database refused; neither changed.
        const auto bytes = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QString copy = dir.filePath(QStringLiteral("shelf/copy.sqlite"));
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("shelf"))) && QFile::copy(path, copy));
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(copy, readable) && QFile::setPermissions(dir.filePath(QStringLiteral("shelf")), enterable)
                && QFile::setPermissions(dir.path(), enterable | QFile::WriteOwner));
        const QByteArray before = bytes(copy);
        for (const char* command : {"list", "verify"}) {
            const Run run = ledger({QStringLiteral("--ledger"), copy, QLatin1String(command)}, true);
            QVERIFY2(run.status == 0 && run.out.count('\n') == (command[0] == 'l' ? 5 : 1), run.err);
        }
        QCOMPARE(bytes(copy), before);
        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand"));
            db.setDatabaseName(other);
            QVERIFY(db.open() && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("hand"));
        const QByteArray was = bytes(other);
        for (const char* command : {"list", "verify"}) {
            const Run refused = ledger({QStringLiteral("--ledger"), other, QLatin1String(command)});
            QVERIFY2(refused.status == 3 && refused.err.contains("not a Pelmora ledger"), refused.err);
        }
        QCOMPARE(bytes(other), was);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE labels SET slot_holds = 'loaded'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("hand"));
        Run broken = ledger(where + QStringList{QStringLiteral("verify")});
        QCOMPARE(broken.status, 1);
        QVERIFY2(broken.out.contains("was changed"), broken.out);

        QCOMPARE(ledger({QStringLiteral("--ledger"), dir.filePath(QStringLiteral("none.sqlite")), QStringLiteral("list")}).status, 3);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.sqlite"))));
        QCOMPARE(ledger(where + QStringList{QStringLiteral("export")}).status, 2);
    }

    void secretsInAnAddressAreNeverEchoed()
    {
        for (const char* address : {"postgresql://bench1:Secret1@ledger-host/pelmora", "host=ledger-host PASSWORD=Secret1",
                                    "host=ledger-host password = 'Secret1'", "postgresql://ledger-host/pelmora?Password=Secret1",
                                    "postgresql://ledger-host/pelmora?sslpassword=Secret1"}) {
            const Run refused = ledger({QStringLiteral("--central"), QLatin1String(address), QStringLiteral("list")});
            QCOMPARE(refused.status, 3);
            QVERIFY2(!refused.err.contains("Secret1") && !refused.out.contains("Secret1"), refused.err);
        }
    }
};

QTEST_GUILESS_MAIN(LedgerCommandTest)
#include "tst_ledger_command.moc"
