// pelmora-ledger as a line engineer runs it: a CSV a spreadsheet takes as it
// is, filters, and verify's exit status.

#include "ledger/LocalLedger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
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

    void reportAgreesWithSummaryAndNeedsNothingOutside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ledger.sqlite"));
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
        LocalLedger::newStation(path, QStringLiteral("line <7> & \"A\""));
        {
            LocalLedger l(path);
            QUuid firstPass;
            // serial, minutes after 08:00Z, result, reason, why; a reload of
            // S1, a retry of S2, an interruption from before reason codes, one open.
            const struct {
                QString serial;
                int minute;
                const char *result, *reason, *why;
            } units[] = {{QStringLiteral("S1"), 10, "pass", "", ""},
                         {QStringLiteral("S2"), 20, "fail", "no_answer", "<script>alert(1)</script> & \"x\""},
                         {QStringLiteral("S2"), 65, "pass", "", ""},
                         {QStringLiteral("S1"), 75, "pass", "", ""},
                         {hostile, 90, "interrupted", "", "stopped"},
                         {QString(), 100, "", "", ""}};
            for (const auto& u : units) {
                UnitRecord r;
                r.id = QUuid::createUuid();
                r.host = QStringLiteral("bench-4");
                r.fixtureName = QStringLiteral("A");
                r.recipeName = QStringLiteral("rev C");
                r.recipeSha256 = QString(64, QLatin1Char('c'));
                r.serial = u.serial;
                r.start = QDateTime(QDate(2026, 12, 9), QTime(8, 0), Qt::UTC).addSecs(u.minute * 60);
                if (u.serial == QLatin1String("S1") && !firstPass.isNull())
                    r.reloadOf = firstPass.toString(QUuid::WithoutBraces);
                l.begin(r);
                if (!*u.result)
                    continue;
                r.end = r.start.addSecs(40);
                r.result = QLatin1String(u.result);
                r.reason = QLatin1String(u.reason);
                r.why = QString::fromUtf8(u.why);
                l.close(r);
                if (firstPass.isNull())
                    firstPass = r.id;
            }
        }
        const QStringList where{QStringLiteral("--ledger"), path};
        const QString html = dir.filePath(QStringLiteral("report.html"));
        const auto report = [&](const char* zone, const QStringList& more = {}) {
            const Run run = ledger(where + QStringList{QStringLiteral("report"), QStringLiteral("--html"), html,
                                                       QStringLiteral("--timezone"), QLatin1String(zone)} + more);
            QFile f(html);
            return run.status == 0 && f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : run.err;
        };
        const QString utc = report("UTC");

        // The totals are summary's; first-pass yield counts S1, S2 and the hostile serial's first units: 1 of 3 passed.
        const QRegularExpressionMatch counted =
            QRegularExpression(QStringLiteral("^(\\d+) units: (\\d+) passed, (\\d+) failed, (\\d+) interrupted, (\\d+) open"))
                .match(QString::fromUtf8(ledger(where + QStringList{QStringLiteral("summary")}).out));
        QVERIFY(counted.hasMatch());
        const QString totals = utc.section(QStringLiteral("id=\"totals\""), 1).section(QStringLiteral("</table>"), 0, 0);
        const char* columns[] = {"units", "passed", "failed", "interrupted", "open"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(QRegularExpression(QStringLiteral("class=\"n %1\">(\\d+)<").arg(QLatin1String(columns[i])))
                         .match(totals)
                         .captured(1),
                     counted.captured(i + 1));
        const QRegularExpressionMatch fpy =
            QRegularExpression(QStringLiteral("class=\"n first-pass-yield\" data-value=\"([0-9.]+)\"")).match(totals);
        QVERIFY2(fpy.hasMatch() && qAbs(fpy.captured(1).toDouble() - 1.0 / 3) < 1e-9, qPrintable(totals));
        QVERIFY(totals.contains(QStringLiteral("data-value=\"0.6\"")));  // yield: 3 of 5 ended
        // From 09:00Z the first attempts are still those of the whole ledger: of S2's retry, S1's reload and
        // the hostile serial's, only the last, which was interrupted.
        QVERIFY(report("UTC", {QStringLiteral("--since"), QStringLiteral("2026-12-09T09:00Z")})
                    .contains(QStringLiteral("class=\"n first-pass-yield\" data-value=\"0\"")));

        // Nothing runs and nothing is fetched: no script, no address, every tag's src or href within the file.
        QVERIFY(!utc.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!utc.contains(QStringLiteral("http://")) && !utc.contains(QStringLiteral("https://")));
        const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        const QRegularExpression outside(QStringLiteral("(\\s(on\\w+)\\s*=)|((src|href)\\s*=\\s*[\"']?(?!#|data:))"),
                                         QRegularExpression::CaseInsensitiveOption);
        for (const QRegularExpressionMatch& m : tag.globalMatch(utc))
            QVERIFY2(!outside.match(m.captured()).hasMatch(), qPrintable(m.captured()));
        QVERIFY(utc.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
        QVERIFY(utc.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;")));
        QVERIFY(utc.contains(QStringLiteral("line &lt;7&gt; &amp; &quot;A&quot;")));
        QVERIFY(utc.contains(QStringLiteral("<td class=\"reason\">unrecorded</td>")));
        QVERIFY(utc.contains(QStringLiteral("<td class=\"whole\">whole</td>")));

        // The zone moves the shown hours and the buckets: 08:10Z is 13:40 in Kolkata, whose hours start at :30 UTC.
        QCOMPARE(utc.count(QStringLiteral("<tr data-hour=")), 2);
        QVERIFY(utc.contains(QStringLiteral("2026-12-09 08:00 UTC (UTC+00:00)")));
        const QString kolkata = report("Asia/Kolkata");
        QCOMPARE(kolkata.count(QStringLiteral("<tr data-hour=")), 3);
        QVERIFY2(kolkata.contains(QStringLiteral("2026-12-09 13:00 ")) && kolkata.contains(QStringLiteral("(UTC+05:30)"))
                     && kolkata.contains(QStringLiteral("Asia/Kolkata")) && !kolkata.contains(QStringLiteral("UTC+00:00")),
                 qPrintable(kolkata.left(3000)));
        QCOMPARE(ledger(where + QStringList{QStringLiteral("report"), QStringLiteral("--html"), html,
                                            QStringLiteral("--timezone"), QStringLiteral("Mars/Olympus")})
                     .status,
                 2);

        // A row changed behind the ledger's back: the report says what verify says.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand"));
            db.setDatabaseName(path);
            QVERIFY(db.open() && QSqlQuery(db).exec(QStringLiteral("UPDATE units SET why = 'fine' WHERE result = 'fail'")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("hand"));
        QVERIFY(report("UTC").contains(QStringLiteral("<td class=\"broken\">broken: ")));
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
