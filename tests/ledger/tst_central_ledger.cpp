// Stations forwarding to one PostgreSQL ledger, against a real server this
// test starts and stops: order, once only, bad credentials, a station role
// that may only record, and hand edits found.

#include "PostgresServer.h"
#include "ShiftFigures.h"
#include "ledger/CentralForwarder.h"
#include "ledger/CentralLedger.h"
#include "ledger/CentralLookup.h"
#include "ledger/CentralSchema.h"
#include "ledger/CentralSetup.h"
#include "ledger/LocalLedger.h"
#include "ledger/StoredVerify.h"
#include "ledger/UnitRows.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Ledger;

namespace {

UnitRecord unit(qint64 number)
{
    UnitRecord r;
    r.id = QUuid::createUuid();
    r.host = QStringLiteral("bench-4");
    r.fixtureName = QStringLiteral("A");
    r.fixturePath = QStringLiteral("/dev/ttyUSB0");
    r.unitNumber = number;
    r.recipeName = QStringLiteral("line 7");
    r.recipeSha256 = QString(64, QLatin1Char('a'));
    r.toolVersion = QStringLiteral("1.00.0011");
    r.start = QDateTime::currentDateTimeUtc();
    r.labels = {LabelRecord{1, QStringLiteral("ship.epl"), QString(64, QLatin1Char('b')), 300, 5, true, true,
                            QStringLiteral("loaded"), {}}};
    return r;
}

// Units 1..n begun and closed; the last one left open when leaveOpen.
void record(LocalLedger& ledger, int from, int to, bool leaveOpen = false)
{
    for (int n = from; n <= to; ++n) {
        UnitRecord r = unit(n);
        ledger.begin(r);
        if (leaveOpen && n == to)
            return;
        r.result = n % 3 ? QStringLiteral("pass") : QStringLiteral("fail");
        ledger.close(r);
    }
}

QStringList hashes(const QList<ChainEntry>& chain, const QString& station)
{
    QStringList out;
    for (const ChainEntry& e : chain)
        if (e.station == station)
            out << e.hash;
    return out;
}

QStringList texts(const QList<Finding>& findings)
{
    QStringList out;
    for (const Finding& f : findings)
        out << f.text;
    return out;
}

bool drained(const CentralForwarder& f, int ms = 30000)
{
    return QTest::qWaitFor([&] { return f.waiting() == 0 && f.lastProblem().isEmpty() && f.sent() > 0; }, ms);
}

// A floor's database as the release before left it: tables of version 2
// (the step pinned to the text that release ran) holding one station's
// records, and that station's role granted as that release granted it.
bool releaseBeforeFloor(const QString& uri, const LocalLedger& station, const QString& role)
{
    const SchemaStep& two = centralSchemaSteps().front();
    if (two.version != 2 || two.checksum() != QLatin1String("d846047b470f3e4ea921d6dd1a875857bae6810c76395dbe357dce155820c171"))
        return false;
    bool done = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("release-before"));
        db.setConnectOptions(centralAddress(uri).conninfo);
        done = db.open();
        const auto exec = [&](const QString& sql, const QVariantList& values = {}) {
            if (values.isEmpty()) {
                done = done && QSqlQuery(db).exec(sql);
                return;
            }
            QSqlQuery q = prepared(db, sql, values);
            done = done && q.exec();
        };
        for (const QString& sql : two.statements)
            exec(sql);
        exec(QStringLiteral("INSERT INTO ledger_meta VALUES ('schema_version', '2')"));
        for (const ChainEntry& e : station.chain())
            exec(QStringLiteral("INSERT INTO chain (station, seq, unit_id, kind, body, prev_hash, hash) "
                                "VALUES (?, ?, CAST(? AS uuid), ?, ?, ?, ?)"),
                 {e.station, e.seq, e.unit.toString(QUuid::WithoutBraces), e.kind, QString::fromUtf8(e.body), e.prevHash, e.hash});
        for (const UnitRecord& u : station.units()) {
            exec(QStringLiteral("INSERT INTO units (station, id, host, fixture_name, fixture_path, adapter_identity, "
                                "unit_number, recipe_name, recipe_sha256, tool_version, start_time, end_time, result, why) "
                                "VALUES (?, CAST(? AS uuid), ?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS timestamptz), "
                                "CAST(? AS timestamptz), ?, ?)"),
                 QVariantList{station.station()} + unitValues(u).mid(0, 13));
            for (const LabelRecord& l : u.labels)
                exec(QStringLiteral("INSERT INTO labels VALUES (CAST(? AS uuid), ?, ?, ?, ?, ?, ?, ?, ?)"),
                     labelValues(u.id, l).mid(0, 9));
        }
        exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
        exec(QStringLiteral("INSERT INTO stations (station, role) VALUES (?, ?)"), {station.station(), role});
        exec(QStringLiteral("GRANT INSERT (station, id, host, fixture_name, fixture_path, adapter_identity, unit_number, "
                            "recipe_name, recipe_sha256, tool_version, start_time, end_time, result, why), "
                            "UPDATE (end_time, result, why) ON units TO %1").arg(role));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("release-before"));
    return done;
}

}  // namespace

class CentralLedgerTest : public QObject {
    Q_OBJECT
    PostgresServer server;
    QTemporaryDir dir;
    // Outlive the test: a forwarder's thread left in the network uses them.
    std::unique_ptr<LocalLedger> silentLedger;
    std::unique_ptr<CentralForwarder> silent;

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }
    void cleanupTestCase() { QVERIFY(server.stop()); }

    void twoStationsInOrderStoredOnce()
    {
        LocalLedger one(dir.filePath(QStringLiteral("one.sqlite")));
        LocalLedger two(dir.filePath(QStringLiteral("two.sqlite")));
        record(one, 1, 5, true);
        record(two, 1, 3);
        {
            // A record that reached the central ledger before its station was
            // killed, still unmarked locally: it is sent again.
            CentralLedger early(server.socketUri());
            early.store(one.outbox().unsent(2));
        }
        CentralForwarder f1(one, server.socketUri()), f2(two, server.socketUri());
        f1.start();
        f2.start();
        QVERIFY(drained(f1));
        QVERIFY(drained(f2));
        CentralLedger central(server.socketUri());
        QCOMPARE(hashes(central.chain(), one.station()), hashes(one.chain(), one.station()));
        QCOMPARE(hashes(central.chain(), two.station()), hashes(two.chain(), two.station()));
        QCOMPARE(central.units().size(), 8);
        UnitFilter open;
        open.result = QStringLiteral("open");
        QCOMPARE(central.units(open).size(), 1);
        QVERIFY(verify(central.chain(), central.units()).isEmpty());
        // Same host, same fixture name: two stations all the same.
        QProcess summary;
        summary.start(qEnvironmentVariable("PELMORA_BIN_DIR") + QStringLiteral("/pelmora-ledger"),
                      {QStringLiteral("--central"), server.socketUri(), QStringLiteral("summary")});
        QVERIFY(summary.waitForFinished(30000));
        const QString table = QString::fromUtf8(summary.readAllStandardOutput());
        for (const LocalLedger* station : {&one, &two})
            QVERIFY2(table.contains(QStringLiteral("bench-4 #") + station->station().left(8)), qPrintable(table));

        // The station closes its open unit later; the central view follows.
        QCOMPARE(one.closeInterrupted(QStringLiteral("stopped")), 1);
        f1.wake();
        QVERIFY(QTest::qWaitFor([&] { return central.units(open).isEmpty(); }, 30000));
        QVERIFY(verify(central.chain(), central.units()).isEmpty());
    }

    void credentialsAndStationRole()
    {
        QVERIFY2(server.sql(QStringLiteral("CREATE ROLE bench7 LOGIN PASSWORD 'right horse'")),
                 qPrintable(server.errorString()));
        LocalLedger local(dir.filePath(QStringLiteral("bench7.sqlite")));
        {
            CentralLedger owner(server.socketUri());
            CentralSetup(owner).grantStation(QStringLiteral("bench7"), local.station());
        }
        const QString pgpass = dir.filePath(QStringLiteral("pgpass"));
        const auto password = [&](const char* word) {
            QFile f(pgpass);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("127.0.0.1:%1:pelmora:bench7:%2\n").arg(server.port()).arg(QLatin1String(word)).toUtf8());
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        };
        qputenv("PGPASSFILE", pgpass.toLocal8Bit());
        password("wrong");

        QVERIFY_THROWS_EXCEPTION(LedgerError, CentralForwarder(local, QStringLiteral("postgresql://bench7:secret@host/pelmora")));
        record(local, 1, 3);
        CentralForwarder f(local, server.tcpUri(QStringLiteral("bench7")));
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.lastProblem().contains(QStringLiteral("password authentication failed")); }, 20000));
        QCOMPARE(f.waiting(), 6);
        CentralForwarder nowhere(local, QStringLiteral("postgresql://bench7@127.0.0.1:1/pelmora"));
        nowhere.start();
        QVERIFY(QTest::qWaitFor([&] { return nowhere.lastProblem().contains(QStringLiteral("127.0.0.1")); }, 20000));
        nowhere.stop();

        password("right horse");
        f.wake();
        QVERIFY(QTest::qWaitFor([&] { return f.waiting() == 0; }, 90000));

        // The role records and closes its own open units, and nothing more.
        const auto asStation = [&](const QString& statement) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench7"));
            db.setConnectOptions(centralAddress(server.tcpUri(QStringLiteral("bench7"))).conninfo);
            bool done = db.open();
            {
                QSqlQuery q(db);
                done = done && q.exec(statement) && (q.isSelect() ? q.next() : q.numRowsAffected() > 0);
            }
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("bench7"));
            return done;
        };
        QVERIFY(asStation(QStringLiteral("SELECT 1 FROM units")));
        QVERIFY(!asStation(QStringLiteral("UPDATE units SET result = 'pass' WHERE result = 'fail'")));
        QVERIFY(!asStation(QStringLiteral("UPDATE units SET fixture_name = 'B'")));
        QVERIFY(!asStation(QStringLiteral("DELETE FROM chain")));
        QVERIFY(!asStation(QStringLiteral("DELETE FROM units")));
    }

    void stationsWriteOnlyTheirOwn()
    {
        for (const char* role : {"bench8", "bench9"})
            QVERIFY2(server.sql(QStringLiteral("CREATE ROLE %1 LOGIN").arg(QLatin1String(role))),
                     qPrintable(server.errorString()));
        LocalLedger eight(dir.filePath(QStringLiteral("eight.sqlite"))), nine(dir.filePath(QStringLiteral("nine.sqlite")));
        record(eight, 1, 2);
        record(nine, 1, 1);
        {
            CentralLedger ownersConnection(server.socketUri());
            CentralSetup owner(ownersConnection);
            owner.grantStation(QStringLiteral("bench8"), eight.station());
            owner.grantStation(QStringLiteral("bench9"), nine.station());
            QVERIFY_THROWS_EXCEPTION(LedgerError, owner.grantStation(QStringLiteral("bench9"), eight.station()));
            // Only a plain login role of its own may be a station.
            QVERIFY(server.sql(QStringLiteral("CREATE ROLE line_group LOGIN; CREATE ROLE line_lead LOGIN IN ROLE "
                                              "line_group; CREATE ROLE bench_off NOLOGIN; CREATE ROLE bench_rls LOGIN BYPASSRLS")));
            const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
            for (const char* role : {"PUBLIC", "public", "line_group", "bench_off", "bench_rls", "nobody_here"})
                QVERIFY_THROWS_EXCEPTION(LedgerError, owner.grantStation(QLatin1String(role), other));
            QVERIFY(server.sql(QStringLiteral("REVOKE line_group FROM line_lead")));
            owner.grantStation(QStringLiteral("line_group"), other);
        }
        {
            // Sent under a role it is not granted to: refused, and nothing marked sent.
            CentralForwarder wrong(nine, server.socketUri(QStringLiteral("bench8")));
            wrong.start();
            QVERIFY(QTest::qWaitFor([&] { return wrong.lastProblem().contains(QStringLiteral("row-level security")); }, 20000));
        }
        QVERIFY(nine.outbox().sentUpTo() == 0 && nine.outbox().waiting() == 2);
        const auto sqlState = [&](const QString& statement) {
            QString state;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("forger"));
                db.setConnectOptions(centralAddress(server.socketUri(QStringLiteral("bench9"))).conninfo);
                if (db.open()) {
                    QSqlQuery q(db);
                    state = q.exec(statement) ? QStringLiteral("done") : q.lastError().nativeErrorCode();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("forger"));
            return state;
        };
        // A link in bench9's own chain naming bench8's unit holds nothing of bench8 back.
        QCOMPARE(sqlState(QStringLiteral("INSERT INTO chain (station, seq, unit_id, kind, body, prev_hash, hash) "
                                         "VALUES ('%1', 7, '%2', 'begin', '{}', 'x', 'x')")
                              .arg(nine.station(), eight.chain().first().unit.toString(QUuid::WithoutBraces))),
                 QStringLiteral("done"));
        // Nor a row larger than any a station makes, in its own chain either.
        QCOMPARE(sqlState(QStringLiteral("INSERT INTO chain (station, seq, unit_id, kind, body, prev_hash, hash) "
                                         "VALUES ('%1', 8, gen_random_uuid(), 'begin', repeat('x', 100000), 'x', 'x')")
                              .arg(nine.station())),
                 QStringLiteral("23514"));
        // Nor more rows in one transaction than a station sends, however split; nor a large object.
        QCOMPARE(sqlState(QStringLiteral("DO $$ BEGIN FOR k IN 0..2 LOOP INSERT INTO chain (station, seq, unit_id, kind, "
                                         "body, prev_hash, hash) SELECT '%1', 100 + 4000 * k + i, gen_random_uuid(), "
                                         "'begin', '{}', 'x', 'x' FROM generate_series(1, 4000) i; END LOOP; END $$")
                              .arg(nine.station())),
                 QStringLiteral("54000"));
        QCOMPARE(sqlState(QStringLiteral("SELECT lo_from_bytea(0, 'x')")), QStringLiteral("42501"));
        // bench9 claiming bench8's identity, or holding the keys the claim
        // and the set-up once took: bench8 forwards all the same.
        QCOMPARE(sqlState(QStringLiteral("INSERT INTO station_leases VALUES ('%1', 'x', 1, now(), now() + interval '1 day')")
                              .arg(eight.station())),
                 QStringLiteral("42501"));
        {
            QSqlDatabase held = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("holder"));
            held.setConnectOptions(centralAddress(server.socketUri(QStringLiteral("bench9"))).conninfo);
            QVERIFY(held.open());
            QSqlQuery q(held);
            QVERIFY(q.exec(QStringLiteral("SELECT pg_advisory_lock(7451328, hashtext('%1')), pg_advisory_lock(7451327)")
                               .arg(eight.station())));
            QVERIFY(q.exec(QStringLiteral("UPDATE station_leases SET holder = 'x', until = now() + interval '1 day'")));
            // A claim whose connection went is free at once.
            CentralLedger(server.socketUri(QStringLiteral("bench8"))).claimStation(eight.station(), QStringLiteral("gone"));
            CentralForwarder f(eight, server.socketUri(QStringLiteral("bench8")));
            f.start();
            QVERIFY2(drained(f), qPrintable(f.lastProblem()));
            f.stop();
            q.clear();
            held.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));

        // bench9 writing bench8's chain, units, labels, or naming the writer: refused by the database.
        for (const char* forgery :
             {"INSERT INTO chain (station, seq, unit_id, kind, body, prev_hash, hash) "
              "VALUES ('EIGHT', 5, gen_random_uuid(), 'begin', '{}', 'x', 'x')",
              "INSERT INTO units (id, station, host, fixture_name, fixture_path, adapter_identity, unit_number, "
              "recipe_name, recipe_sha256, tool_version, start_time, why) "
              "VALUES (gen_random_uuid(), 'EIGHT', 'h', 'A', '/dev/x', '', 3, 'line 7', 'a', 'v', now(), '')",
              "INSERT INTO labels SELECT id, 5, 'x.epl', 'b', 1, 1, true, true, 'loaded' FROM units WHERE station = 'EIGHT'",
              "INSERT INTO chain (station, seq, unit_id, kind, body, prev_hash, hash, writer) "
              "VALUES ('NINE', 9, gen_random_uuid(), 'begin', '{}', 'x', 'x', 'bench8')"})
            QCOMPARE(sqlState(QString::fromLatin1(forgery).replace(QStringLiteral("EIGHT"), eight.station())
                                  .replace(QStringLiteral("NINE"), nine.station())),
                     QStringLiteral("42501"));

        // What only the owner can do, verify names.
        QVERIFY(server.sql(QStringLiteral("UPDATE chain SET writer = 'bench9' WHERE station = '%1' AND seq = 2").arg(eight.station())));
        const QList<Finding> forged = CentralLedger(server.socketUri()).strangers();
        QVERIFY(forged.size() == 1 && forged[0].station == eight.station() && forged[0].seq == 2);

        // A database made anew: the owner's next upgrade grants each station again, as its role records.
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE anew"), QStringLiteral("postgres")));
        QString anew = server.socketUri().replace(QStringLiteral("/pelmora?"), QStringLiteral("/anew?"));
        {
            CentralLedger before(anew);
            CentralSetup(before).grantStation(QStringLiteral("bench8"), eight.station(), QStringLiteral("bench 8"));
        }
        QVERIFY(server.sql(QStringLiteral("DROP DATABASE anew WITH (FORCE)"), QStringLiteral("postgres")));
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE anew"), QStringLiteral("postgres")));
        {
            CentralLedger owner(anew);
            QCOMPARE(CentralSetup(owner).restoreGrants(),
                     QStringList{QStringLiteral("station %1 granted again to role bench8, as its role records").arg(eight.station())});
            QCOMPARE(owner.stationNames().value(eight.station()), QStringLiteral("bench 8"));
        }
        CentralForwarder again(eight, anew.replace(QStringLiteral("pelmora_admin@"), QStringLiteral("bench8@")));
        again.start();
        QVERIFY2(drained(again), qPrintable(again.lastProblem()));
        again.stop();

        // Tables without their policies get no grant.
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE bare"), QStringLiteral("postgres")));
        CentralLedger bare(server.socketUri().replace(QStringLiteral("/pelmora?"), QStringLiteral("/bare?")));
        QVERIFY(server.sql(QStringLiteral("DROP POLICY chain_write ON chain"), QStringLiteral("bare")));
        QVERIFY_THROWS_EXCEPTION(LedgerError, CentralSetup(bare).grantStation(QStringLiteral("bench8"), eight.station()));
        // Nor with a policy of the right name that lets any station write.
        QVERIFY(server.sql(QStringLiteral("CREATE POLICY chain_write ON chain FOR INSERT WITH CHECK (true)"), QStringLiteral("bare")));
        try {
            CentralSetup(bare).grantStation(QStringLiteral("bench8"), eight.station());
            QFAIL("granted over a policy that lets any station write");
        } catch (const LedgerError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("chain_write PERMISSIVE INSERT to {public} using - check true")), e.what());
        }
    }

    void centralCopyHealsAndForksAreSaid()
    {
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE heal"), QStringLiteral("postgres")));
        const QString uri = server.socketUri().replace(QStringLiteral("/pelmora?"), QStringLiteral("/heal?"));
        const QString path = dir.filePath(QStringLiteral("heal.sqlite")), image = dir.filePath(QStringLiteral("image.sqlite"));
        LocalLedger local(path);
        record(local, 1, 2);
        for (const char* part : {"", "-wal"})  // the PC's image, taken now
            QVERIFY(QFile::copy(path + QLatin1String(part), image + QLatin1String(part)));
        record(local, 3, 4);
        const auto forward = [&] {
            CentralForwarder f(local, uri);
            f.start();
            QVERIFY(drained(f));
        };
        const auto whole = [&] {
            CentralLedger central(uri);
            QCOMPARE(hashes(central.chain(), local.station()), hashes(local.chain(), local.station()));
            QCOMPARE(central.units().size(), 4);
            QVERIFY(verify(central.chain(), central.units()).isEmpty());
        };
        forward();
        // Restored from a backup taken mid-shift, then made anew: whole again at the next connection.
        QVERIFY(server.sql(QStringLiteral("DELETE FROM labels WHERE unit_id IN (SELECT unit_id FROM chain WHERE seq > 4); "
                                          "DELETE FROM units WHERE id IN (SELECT unit_id FROM chain WHERE seq > 4); "
                                          "DELETE FROM chain WHERE seq > 4"),
                           QStringLiteral("heal")));
        forward();
        whole();
        // A record gone from the middle of the chain is sent again too.
        QVERIFY(server.sql(QStringLiteral("DELETE FROM chain WHERE seq = 2"), QStringLiteral("heal")));
        forward();
        whole();
        QVERIFY(server.sql(QStringLiteral("DROP DATABASE heal WITH (FORCE)"), QStringLiteral("postgres")));
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE heal"), QStringLiteral("postgres")));
        forward();
        whole();

        // The restored image goes on with a unit of its own: while the station
        // runs, its identity is taken; then its record 5 is not the central one.
        LocalLedger restored(image);
        record(restored, 5, 5);
        {
            CentralForwarder running(local, uri), clone(restored, uri);
            running.start();
            QVERIFY(running.waitForFirstAnswer(std::chrono::seconds(20)) && !running.forwardingStopped());
            clone.start();
            QVERIFY(clone.waitForFirstAnswer(std::chrono::seconds(20)));
            QVERIFY2(clone.identityInUse(), qPrintable(clone.lastProblem()));
        }
        {
            CentralForwarder f(restored, uri);
            f.start();
            QVERIFY(QTest::qWaitFor([&] { return f.forwardingStopped(); }, 20000));
            QVERIFY2(f.lastProblem().contains(QStringLiteral("differ first at record 5")), qPrintable(f.lastProblem()));
        }
        QCOMPARE(restored.outbox().waiting(), 6);
        const QList<Finding> differ = compareCopies(restored.chain(), restored.outbox().sentUpTo(), CentralLedger(uri).chain());
        QCOMPARE(differ.value(0).seq, 5);

        // A unit stored otherwise ahead of its close (a label planted): the close is not "sent".
        UnitRecord planted = unit(9);
        local.begin(planted);
        forward();
        QVERIFY(server.sql(QStringLiteral("INSERT INTO labels VALUES ('%1', 1, 'ship.epl', '%2', 300, 5, true, true, 'written')")
                               .arg(planted.id.toString(QUuid::WithoutBraces), QString(64, QLatin1Char('b'))),
                           QStringLiteral("heal")));
        planted.result = QStringLiteral("pass");
        local.close(planted);
        {
            CentralForwarder f(local, uri);
            f.start();
            QVERIFY(QTest::qWaitFor([&] { return f.forwardingStopped(); }, 20000));
            QVERIFY2(f.lastProblem().contains(QStringLiteral("otherwise")), qPrintable(f.lastProblem()));
        }
        QCOMPARE(local.outbox().waiting(), 1);
    }

    void olderFloorWaitsForItsOwnersUpgrade()
    {
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE floor2"), QStringLiteral("postgres")));
        const QString uri = server.socketUri().replace(QStringLiteral("/pelmora?"), QStringLiteral("/floor2?"));
        LocalLedger before(dir.filePath(QStringLiteral("floor2-a.sqlite")));
        record(before, 1, 3);
        QVERIFY(releaseBeforeFloor(uri, before, QStringLiteral("bench_before")));
        {
            CentralLedger old(uri);
            QCOMPARE(old.version(), 2);
            QCOMPARE(old.units().size(), 3);
            QVERIFY(verify(old.chain(), old.units()).isEmpty());
        }

        // A station of this release keeps its records until the owner takes the tables forward.
        LocalLedger after(dir.filePath(QStringLiteral("floor2-b.sqlite")));
        UnitRecord scanned = unit(4);
        scanned.serial = QStringLiteral("SN004711");
        after.begin(scanned);
        scanned.result = QStringLiteral("pass");
        after.close(scanned);
        UnitRecord pulled = unit(5);
        after.begin(pulled);
        pulled.result = QStringLiteral("fail");
        pulled.reason = pulled.labels[0].reason = QStringLiteral("taken_out");
        after.close(pulled);
        CentralForwarder f(after, uri);
        f.start();
        QVERIFY(QTest::qWaitFor([&] { return f.lastProblem().contains(QStringLiteral("--central URI upgrade")); }, 20000));
        QCOMPARE(f.waiting(), 4);
        QProcess upgrade;
        upgrade.start(qEnvironmentVariable("PELMORA_BIN_DIR") + QStringLiteral("/pelmora-ledger"),
                      {QStringLiteral("--central"), uri, QStringLiteral("upgrade")});
        QVERIFY(upgrade.waitForFinished(30000));
        QCOMPARE(upgrade.exitCode(), 0);
        QVERIFY(upgrade.readAllStandardOutput().contains(QStringLiteral("from version 2 to %1").arg(centralSchemaVersion()).toUtf8()));
        f.wake();
        QVERIFY2(drained(f), qPrintable(f.lastProblem()));
        f.stop();
        CentralLedger now(uri);
        QCOMPARE(now.units().size(), 5);
        QCOMPARE(now.units().last().labels.value(0).reason, QStringLiteral("taken_out"));
        QVERIFY(verify(now.chain(), now.units()).isEmpty());
        QVERIFY(compareCopies(before.chain(), 6, now.chain()).isEmpty());
        QCOMPARE(now.lastPass(QStringLiteral("SN004711"), scanned.recipeSha256)->id, scanned.id);
        CentralLookup lookup(uri);
        const CentralLookup::Answer answer = lookup.lastPass(QStringLiteral("SN004711"), scanned.recipeSha256, std::chrono::seconds(5));
        QVERIFY2(answer.answered && answer.lastPass && answer.lastPass->serial == scanned.serial, qPrintable(answer.problem));
        // The role granted before may write the new columns.
        QVERIFY(server.sql(QStringLiteral("DO $$ BEGIN IF NOT has_column_privilege('bench_before', 'units', 'serial', "
                                          "'INSERT') THEN RAISE EXCEPTION 'not granted'; END IF; END $$"),
                           QStringLiteral("floor2")));

        // Tables newer than this release: said, and the records wait.
        QVERIFY(server.sql(QStringLiteral("UPDATE ledger_meta SET value = '%1' WHERE key = 'schema_version'").arg(centralSchemaVersion() + 1), QStringLiteral("floor2")));
        LocalLedger third(dir.filePath(QStringLiteral("floor2-c.sqlite")));
        record(third, 1, 1);
        CentralForwarder newer(third, uri);
        newer.start();
        QVERIFY(QTest::qWaitFor([&] { return newer.lastProblem().contains(QStringLiteral("version %1").arg(centralSchemaVersion() + 1)); }, 20000));
        QCOMPARE(newer.waiting(), 2);
        newer.stop();

        // A step changed after it was applied is refused.
        QVERIFY(server.sql(QStringLiteral("UPDATE ledger_meta SET value = '%1' WHERE key = 'schema_version'; "
                                          "UPDATE schema_version SET checksum = 'edited' WHERE version = 3")
                               .arg(centralSchemaVersion()),
                           QStringLiteral("floor2")));
        QVERIFY_THROWS_EXCEPTION(SchemaChanged, CentralLedger{uri});
    }

    void viewsReadTheShift()
    {
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE shift"), QStringLiteral("postgres")));
        const QString uri = server.socketUri().replace(QStringLiteral("/pelmora?"), QStringLiteral("/shift?"));
        LocalLedger local(dir.filePath(QStringLiteral("shift.sqlite")));
        CentralLedger{uri};
        QVERIFY(server.sql(QStringLiteral("INSERT INTO stations (station, role, name) VALUES ('%1', 'pelmora_admin', "
                                          "'line 7 bench')").arg(local.station()),
                           QStringLiteral("shift")));
        const QDateTime t0 = QDateTime(QDate(2026, 12, 9), QTime(20, 40), Qt::UTC);
        // SN1 fails then passes (a second attempt), SN2 passes, an unscanned
        // unit fails with no reason recorded, one is interrupted; the last
        // two start in the next hour.
        const QList<std::tuple<QString, QString, QString, int>> shift{
            {QStringLiteral("SN1"), QStringLiteral("fail"), QStringLiteral("taken_out"), 0},
            {QStringLiteral("SN1"), QStringLiteral("pass"), QString(), 5},
            {QStringLiteral("SN2"), QStringLiteral("pass"), QString(), 10},
            {QString(), QStringLiteral("fail"), QString(), 25},
            {QStringLiteral("SN3"), QStringLiteral("interrupted"), QStringLiteral("interrupted"), 30},
        };
        int n = 0;
        for (const auto& [serial, result, reason, minute] : shift) {
            UnitRecord r = unit(++n);
            r.serial = serial;
            r.start = t0.addSecs(minute * 60);
            local.begin(r);
            r.end = r.start.addSecs(20);
            r.result = result;
            r.reason = reason;
            local.close(r);
        }
        CentralForwarder f(local, uri);
        f.start();
        QVERIFY(drained(f));
        f.stop();

        // A reader granted the views alone reads them.
        QVERIFY(server.sql(QStringLiteral("CREATE ROLE quality LOGIN; GRANT SELECT ON unit_results, label_results, "
                                          "yield_by_hour, failure_reasons TO quality"),
                           QStringLiteral("shift")));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("quality"));
        db.setConnectOptions(centralAddress(server.socketUri(QStringLiteral("quality")).replace(
                                                QStringLiteral("/pelmora?"), QStringLiteral("/shift?"))).conninfo);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        const auto rows = [&](const QString& sql) {
            QSqlQuery q(db);
            QStringList out;
            if (!q.exec(sql))
                return QStringList{q.lastError().text()};
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                out << row.join(QLatin1Char('|'));
            }
            return out;
        };
        QCOMPARE(rows(QStringLiteral("SELECT station_name, to_char(hour AT TIME ZONE 'UTC', 'HH24'), units, passed, "
                                     "failed, interrupted, first_attempts_ended, first_attempts_passed, "
                                     "round(first_pass_yield::numeric, 3), round(units_per_hour) FROM yield_by_hour "
                                     "ORDER BY hour")),
                 (QStringList{QStringLiteral("line 7 bench|20|3|2|1|0|2|1|0.5|17"),
                              QStringLiteral("line 7 bench|21|2|0|1|1|2|0|0|22")}));
        QCOMPARE(rows(QStringLiteral("SELECT to_char(hour AT TIME ZONE 'UTC', 'HH24'), reason, units, share FROM "
                                     "failure_reasons ORDER BY hour, reason")),
                 (QStringList{QStringLiteral("20|taken_out|1|1"), QStringLiteral("21|interrupted|1|0.5"),
                              QStringLiteral("21|unrecorded|1|0.5")}));
        QCOMPARE(rows(QStringLiteral("SELECT count(*), count(*) FILTER (WHERE forwarding_delay IS NULL), "
                                     "sum(seconds) FROM unit_results")),
                 QStringList{QStringLiteral("5|0|100")});
        QCOMPARE(rows(QStringLiteral("SELECT serial, slot, unit_result FROM label_results ORDER BY start_time LIMIT 1")),
                 QStringList{QStringLiteral("SN1|1|fail")});
        QVERIFY(rows(QStringLiteral("SELECT 1 FROM units")).value(0).contains(QStringLiteral("permission denied")));

        // The shift report's figures, from the same ledger, are the views' to the unit.
        CentralLedger central(uri);
        ShiftRequest utc;
        utc.zone = QTimeZone::utc();
        ShiftFigures figures;
        const QHash<QString, QString> names = central.stationNames();
        central.read([&](const StoredLedger& l) { figures = storedShiftFigures(l, {}, names, utc, QDateTime::currentDateTimeUtc(), 2); });
        QSqlQuery hours(db);
        QVERIFY(hours.exec(QStringLiteral("SELECT station, station_name, recipe, recipe_sha256, hour, units, passed, failed, "
                                          "interrupted, open, first_attempts_ended, first_attempts_passed, units_per_hour "
                                          "FROM yield_by_hour")));
        int compared = 0;
        for (; hours.next(); ++compared) {
            const HourKey key{hours.value(0).toString(), hours.value(2).toString(), hours.value(3).toString(),
                              hours.value(4).toDateTime().toUTC()};
            QVERIFY2(figures.byHour.contains(key), qPrintable(hours.value(4).toDateTime().toString(Qt::ISODate)));
            const GroupFigures& g = figures.byHour[key];
            QCOMPARE(figures.station(hours.value(0).toString())->name, hours.value(1).toString());
            QCOMPARE((QList<qint64>{g.units, g.passed, g.failed, g.interrupted, g.open, g.firstAttemptsEnded, g.firstAttemptsPassed}),
                     (QList<qint64>{hours.value(5).toLongLong(), hours.value(6).toLongLong(), hours.value(7).toLongLong(),
                                    hours.value(8).toLongLong(), hours.value(9).toLongLong(), hours.value(10).toLongLong(),
                                    hours.value(11).toLongLong()}));
            QVERIFY(qAbs(g.unitsPerHour().value_or(-1) - (hours.isNull(12) ? -1 : hours.value(12).toDouble())) < 1e-6);
        }
        QCOMPARE(compared, figures.byHour.size());
        QSqlQuery reasons(db);
        QVERIFY(reasons.exec(QStringLiteral("SELECT station, recipe, recipe_sha256, hour, reason, units FROM failure_reasons")));
        for (compared = 0; reasons.next(); ++compared)
            QCOMPARE(figures.reasonsByHour.value({reasons.value(0).toString(), reasons.value(1).toString(),
                                                  reasons.value(2).toString(), reasons.value(3).toDateTime().toUTC(),
                                                  reasons.value(4).toString()}),
                     reasons.value(5).toLongLong());
        QCOMPARE(compared, figures.reasonsByHour.size());
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("quality"));
    }

    void stopDoesNotWaitOnASilentServer()
    {
        // A server that takes connections and never answers.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listener, 4) == 0);
        QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0);
        silentLedger = std::make_unique<LocalLedger>(dir.filePath(QStringLiteral("silent.sqlite")));
        record(*silentLedger, 1, 1);
        silent = std::make_unique<CentralForwarder>(
            *silentLedger, QStringLiteral("postgresql://bench@127.0.0.1:%1/pelmora").arg(ntohs(address.sin_port)));
        silent->start();
        pollfd waiting{listener, POLLIN, 0};
        QCOMPARE(::poll(&waiting, 1, 20000), 1);  // the forwarder is in its connection
        QVERIFY(!silent->stop(std::chrono::milliseconds(100)));
        QCOMPARE(silentLedger->outbox().waiting(), 2);
        // A serial looked up there is not answered, and the caller is back once its second is up.
        CentralLookup lookup(QStringLiteral("postgresql://bench@127.0.0.1:%1/pelmora").arg(ntohs(address.sin_port)));
        QElapsedTimer looking;
        looking.start();
        const CentralLookup::Answer unknown = lookup.lastPass(QStringLiteral("SN1"), QString(64, QLatin1Char('a')));
        QVERIFY(!unknown.answered && looking.elapsed() >= 1000);
        // Let the connections fail, so the threads left behind end.
        ::close(listener);
        QVERIFY(QTest::qWaitFor([&] { return !silent->lastProblem().isEmpty(); }, 20000));
    }

    void handEditsAreNamed()
    {
        LocalLedger local(dir.filePath(QStringLiteral("edits.sqlite")));
        record(local, 1, 6);
        CentralForwarder f(local, server.socketUri());
        f.start();
        QVERIFY(drained(f));
        f.stop();
        const QList<ChainEntry> links = local.chain();
        const QString station = local.station();
        const auto findings = [&] {
            CentralLedger central(server.socketUri());
            QList<Finding> out;
            for (const Finding& x : verify(central.chain(), central.units()))
                if (x.station == station || x.station.isEmpty())
                    out << x;
            return out;
        };
        const auto unitId = [&](int i) { return links[i].unit.toString(QUuid::WithoutBraces); };

        QVERIFY(server.sql(QStringLiteral("UPDATE units SET result = 'pass' WHERE id = '%1'").arg(unitId(5))));
        QList<Finding> x = findings();
        QCOMPARE(x.size(), 1);
        QCOMPARE(x[0].what, QStringLiteral("changed"));
        QCOMPARE(x[0].unit, links[5].unit);

        // The chain's last link gone: the central copy alone cannot tell
        // it from a unit not yet closed; the station's own ledger can.
        QVERIFY(server.sql(QStringLiteral("DELETE FROM chain WHERE station = '%1' AND seq = 12").arg(station)));
        const QList<Finding> copy = compareCopies(links, local.outbox().sentUpTo(), CentralLedger(server.socketUri()).chain());
        QCOMPARE(copy.size(), 1);
        QCOMPARE(copy[0].what, QStringLiteral("removed"));
        QCOMPARE(copy[0].seq, 12);

        QVERIFY(server.sql(QStringLiteral("DELETE FROM chain WHERE station = '%1' AND seq = 3").arg(station)));
        x = findings();
        QCOMPARE(x.value(0).what, QStringLiteral("removed"));
        QCOMPARE(x.value(0).seq, 4);
        QVERIFY(x.value(0).text.contains(QStringLiteral("record 3 was removed")));

        QVERIFY(server.sql(QStringLiteral(
            "INSERT INTO units SELECT gen_random_uuid(), station, host, fixture_name, fixture_path, adapter_identity, "
            "99, recipe_name, recipe_sha256, tool_version, start_time, end_time, 'pass', why, writer FROM units "
            "WHERE id = '%1'").arg(unitId(1))));
        x = findings();
        QVERIFY(std::any_of(x.cbegin(), x.cend(), [](const Finding& f) {
            return f.what == QLatin1String("inserted") && f.text.contains(QLatin1String("unit 99"));
        }));
    }

    // Read three rows to a page, tampered links and rows of two stations
    // found as verify() and compareCopies() find them in the lists.
    void pagedReadsFindWhatTheListsFind()
    {
        QVERIFY(server.sql(QStringLiteral("CREATE DATABASE paged OWNER pelmora_admin")));
        const QString uri = server.socketUri().replace(QStringLiteral("@/pelmora"), QStringLiteral("@/paged"));
        LocalLedger a(dir.filePath(QStringLiteral("paged-a.sqlite"))), b(dir.filePath(QStringLiteral("paged-b.sqlite")));
        record(a, 1, 5);
        record(b, 1, 4, true);
        for (LocalLedger* l : {&a, &b}) {
            CentralForwarder f(*l, uri);
            f.start();
            QVERIFY(drained(f));
            f.stop();
        }
        CentralLedger central(uri);
        const auto streamed = [&](VerifyTotals* totals = nullptr) {
            QList<Finding> out;
            central.read([&](const StoredLedger& l) {
                const VerifyTotals t = verifyStored(l, [&](const Finding& f) { out << f; }, 3);
                if (totals)
                    *totals = t;
            });
            return texts(out);
        };
        VerifyTotals whole;
        QVERIFY(streamed(&whole).isEmpty());
        QCOMPARE(whole.links, 17);
        QCOMPARE(whole.units, 9);
        QCOMPARE(whole.stations, 2);

        const QList<ChainEntry> ownA = a.chain();
        const QString unitA = ownA[2].unit.toString(QUuid::WithoutBraces), unitB = b.chain()[4].unit.toString(QUuid::WithoutBraces);
        for (const QString& edit : {
                 QStringLiteral("UPDATE units SET why = 'edited' WHERE id = '%1'").arg(unitA),
                 QStringLiteral("DELETE FROM labels WHERE unit_id = '%1'").arg(unitB),
                 QStringLiteral("DELETE FROM units WHERE id = '%1'").arg(unitB),
                 QStringLiteral("INSERT INTO units SELECT gen_random_uuid(), station, host, fixture_name, fixture_path, "
                                "adapter_identity, 99, recipe_name, recipe_sha256, tool_version, start_time, end_time, "
                                "result, why, writer FROM units WHERE id = '%1'").arg(unitA),
                 QStringLiteral("DELETE FROM chain WHERE station = '%1' AND seq = 6").arg(a.station()),
                 QStringLiteral("UPDATE chain SET prev_hash = hash WHERE station = '%1' AND seq = 3").arg(b.station()),
             }) {
            QVERIFY2(server.sql(edit, QStringLiteral("paged")), qPrintable(server.errorString()));
            const QStringList expected = texts(verify(central.chain(), central.units()));
            QVERIFY(!expected.isEmpty());
            QCOMPARE(streamed(), expected);
            if (edit.startsWith(QLatin1String("UPDATE units"))) {
                // The shift report's: the station whose row changed is broken, the other whole.
                ShiftFigures figures;
                ShiftRequest any;
                any.zone = QTimeZone::utc();
                central.read([&](const StoredLedger& l) { figures = storedShiftFigures(l, {}, {}, any, QDateTime::currentDateTimeUtc(), 3); });
                QCOMPARE(figures.totals.units, 9);
                QCOMPARE((std::tuple{figures.station(a.station())->whole, figures.station(a.station())->finding, figures.station(a.station())->lastSeq}),
                         (std::tuple{false, expected[0], ownA.last().seq}));
                QCOMPARE(figures.station(b.station())->whole, true);
            }
        }

        QVERIFY(server.sql(QStringLiteral("DELETE FROM chain WHERE station = '%1' AND seq = 10").arg(a.station()),
                           QStringLiteral("paged")));
        std::optional<Finding> differ;
        central.read([&](const StoredLedger& copy) {
            a.read([&](const StoredLedger& own) { differ = compareStoredCopies(own, a.outbox().sentUpTo(), copy, 3); });
        });
        const QList<Finding> listed = compareCopies(ownA, a.outbox().sentUpTo(), central.chain());
        QCOMPARE(listed.size(), 1);
        QVERIFY(differ.has_value());
        QCOMPARE(differ->text, listed[0].text);
    }
};

QTEST_GUILESS_MAIN(CentralLedgerTest)
#include "tst_central_ledger.moc"
