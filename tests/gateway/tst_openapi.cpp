// gateway/openapi.yaml against the server: every status the document lists for an operation is
// produced through a real request on loopback, and no request of this suite gets a status the
// document does not list for its operation.
//
// The walk is driven by two tables. `samples()` holds one request per documented operation
// that succeeds; `recipeTable()` holds the ways to make a request fail with a given status, each
// saying which operations it applies to. Every recipe runs on every operation it applies to,
// and every documented status must be met by at least one of them.
//
// A new operation needs its sample; the statuses every operation can answer (a malformed head,
// the token, the deadlines, a full server) come with it. A status of its own needs a recipe, or
// the operation's key added to the list of a recipe that already makes it (409, 502, 503, 507).
#include "Gateway.h"
#include "GatewayApi.h"
#include "HttpAccess.h"
#include "HttpServer.h"
#include "SimulatorServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An operation of the document: "PUT /api/v1/routes/{output}".
QString operationKey(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method) + u' ' + path;
}

// The paths, their methods and each method's response codes, read line by line from the
// document's own layout: paths at two spaces, methods at four, codes at eight under
// "responses:". Enough for this file; not a YAML reader.
QMap<QString, QSet<int>> readDocument(const QString &file, QString *error)
{
    QMap<QString, QSet<int>> operations;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = u"cannot read %1: %2"_s.arg(file, in.errorString());
        return {};
    }
    static const QRegularExpression path(u"^  (/\\S*):\\s*$"_s);
    static const QRegularExpression method(
        u"^    (get|put|post|delete|patch|head|options):\\s*$"_s);
    static const QRegularExpression code(u"^        \"(\\d{3})\":"_s);
    bool inPaths = false;
    bool inResponses = false;
    QString currentPath;
    QString current;
    while (!in.atEnd()) {
        const QString line = QString::fromUtf8(in.readLine()).chopped(1);
        if (line.isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        if (!line.startsWith(u' ')) {
            inPaths = line == u"paths:"_s;
            current.clear();
            continue;
        }
        if (!inPaths)
            continue;
        qsizetype indent = 0;
        while (indent < line.size() && line.at(indent) == u' ')
            ++indent;
        if (const auto m = path.match(line); m.hasMatch()) {
            currentPath = m.captured(1);
            current.clear();
            continue;
        }
        if (const auto m = method.match(line); m.hasMatch()) {
            current = operationKey(m.captured(1).toUpper().toLatin1(), currentPath);
            operations[current];
            inResponses = false;
            continue;
        }
        if (indent <= 4) {
            current.clear(); // "parameters:" of the path
            continue;
        }
        if (current.isEmpty())
            continue;
        if (indent == 6) {
            inResponses = line.trimmed() == u"responses:"_s;
            continue;
        }
        if (const auto m = code.match(line); inResponses && m.hasMatch())
            operations[current].insert(m.captured(1).toInt());
    }
    return operations;
}

QString documentPath()
{
    return QStringLiteral(MATRIX_OPENAPI_PATH);
}

// One request that succeeds, per operation: the target with its parameters filled in, a
// body, and headers beyond Host, Content-Type and Content-Length.
struct Sample
{
    QByteArray method;
    QString path; // as in the document
    QByteArray target;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int success = 200;

    QString key() const { return operationKey(method, path); }
};

QList<Sample> samples()
{
    const QList<QPair<QByteArray, QByteArray>> webSocket{{"Upgrade", "websocket"},
        {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Protocol", "matrix-gateway"}};
    return {
        {"GET", u"/api/v1/state"_s, "/api/v1/state", {}, {}},
        {"GET", u"/api/v1/routes"_s, "/api/v1/routes", {}, {}},
        {"POST", u"/api/v1/routes"_s, "/api/v1/routes",
            R"({"routes": [{"output": 1, "input": 3}, {"output": 2, "input": 3}]})", {}},
        {"GET", u"/api/v1/routes/{output}"_s, "/api/v1/routes/1", {}, {}},
        {"PUT", u"/api/v1/routes/{output}"_s, "/api/v1/routes/1", R"({"input": 3})", {}},
        {"GET", u"/api/v1/power"_s, "/api/v1/power", {}, {}},
        {"PUT", u"/api/v1/power"_s, "/api/v1/power", R"({"on": true})", {}},
        {"GET", u"/api/v1/labels"_s, "/api/v1/labels", {}, {}},
        {"GET", u"/api/v1/labels/{side}/{port}"_s, "/api/v1/labels/inputs/1", {}, {}},
        {"PUT", u"/api/v1/labels/{side}/{port}"_s, "/api/v1/labels/inputs/1",
            R"({"label": "Camera"})", {}},
        {"GET", u"/api/v1/presets"_s, "/api/v1/presets", {}, {}},
        {"GET", u"/api/v1/presets/{n}"_s, "/api/v1/presets/2", {}, {}},
        {"PUT", u"/api/v1/presets/{n}"_s, "/api/v1/presets/2",
            R"({"name": "Show", "routes": [2, 2, 2, null, null, null]})", {}},
        {"POST", u"/api/v1/presets/{n}/apply"_s, "/api/v1/presets/3/apply", {}, {}},
        {"GET", u"/api/v1/locks"_s, "/api/v1/locks", {}, {}},
        {"GET", u"/api/v1/locks/{output}"_s, "/api/v1/locks/1", {}, {}},
        {"PUT", u"/api/v1/locks/{output}"_s, "/api/v1/locks/1",
            R"({"locked": true, "force": false})", {}},
        {"GET", u"/api/v1/events"_s, "/api/v1/events", {}, webSocket, 101},
    };
}

std::optional<Sample> sampleOf(const QString &key)
{
    for (const Sample &sample : samples()) {
        if (sample.key() == key)
            return sample;
    }
    return std::nullopt;
}

// A request as bytes on the wire, built from a sample and changed by a recipe.
struct Request
{
    QByteArray method;
    QByteArray target;
    QByteArray version = "HTTP/1.1";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray extraLines; // sent as they are after the headers
    QByteArray body;
    bool endHead = true; // false: the head is never finished

    QByteArray bytes() const
    {
        QByteArray out = method + ' ' + target + ' ' + version + "\r\n";
        for (const auto &[name, value] : headers)
            out += name + ": " + value + "\r\n";
        out += extraLines;
        if (endHead)
            out += "\r\n" + body;
        return out;
    }
    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
                header.second = value;
                return;
            }
        }
        headers.append({name, value});
    }
};

struct Answer
{
    int status = 0;
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// How the gateway is started for a recipe.
struct Setup
{
    HttpLimits limits;
    QByteArray token; // empty: none
    bool switcher = true; // false: the gateway is given no switcher
};

// A switcher, the gateway that owns it, the HTTP side serving it, and every status the test's
// requests were answered with.
class Fixture final
{
    Q_DISABLE_COPY_MOVE(Fixture)
public:
    explicit Fixture(const Setup &setup) : server(setup.limits)
    {
        QVERIFY(dir.isValid());
        GatewayConfig config;
        if (setup.switcher) {
            QVERIFY(simulator.listenTcp(QHostAddress::LocalHost));
            config.target = GatewayConfig::Target::Tcp;
            config.host = u"127.0.0.1"_s;
            config.tcpPort = simulator.tcpPort();
        }
        config.pollMs = 0;
        config.timing = Timing::fast();
        config.settingsPath = settingsPath();
        gateway = std::make_unique<Gateway>(config);
        api = std::make_unique<GatewayApi>(*gateway, server);
        if (!setup.token.isEmpty())
            server.setAccess(HttpAccess(setup.token));
        QVERIFY(server.listen(QHostAddress::LocalHost));
        gateway->start();
        if (setup.switcher)
            QTRY_VERIFY(gateway->state().present && gateway->state().route(6) == 6);
    }

    QString settingsPath() const { return dir.filePath(u"gateway.ini"_s); }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(server.serverPort()); }

    // The sample as a request to this server.
    Request request(const Sample &sample) const
    {
        Request r;
        r.method = sample.method;
        r.target = sample.target;
        r.headers.append({"Host", host()});
        r.headers.append(sample.headers);
        if (!sample.body.isEmpty()) {
            r.setHeader("Content-Type", "application/json");
            r.setHeader("Content-Length", QByteArray::number(sample.body.size()));
            r.body = sample.body;
        }
        return r;
    }

    // Sends the request on a connection of its own and reads the answer to its end (or to the
    // end of a 101's head); the status is kept for the check against the document.
    Answer send(const Request &request)
    {
        QTcpSocket socket;
        QByteArray in;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { in += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        socket.write(request.bytes());
        Answer answer;
        const auto complete = [&] {
            const qsizetype end = in.indexOf("\r\n\r\n");
            if (end < 0)
                return socket.state() == QAbstractSocket::UnconnectedState;
            answer.head = in.left(end);
            answer.status = in.mid(9, 3).toInt();
            if (answer.status == 101)
                return true;
            const qsizetype length = answer.header("Content-Length").toLongLong();
            if (in.size() < end + 4 + length)
                return socket.state() == QAbstractSocket::UnconnectedState;
            answer.body = in.mid(end + 4, length);
            return true;
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(complete(), 20000); }();
        statuses.append(answer.status);
        return answer;
    }

    QTemporaryDir dir;
    SimulatorServer simulator;
    HttpServer server;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<GatewayApi> api;
    QList<int> statuses;
};

constexpr char Token[] = "a-token-long-enough-to-start";

// One way to make an operation answer a status.
struct Recipe
{
    int status;
    QString name;
    // The operations it applies to: every one when empty.
    QSet<QString> operations;
    // Whether it applies to a sample beyond that list (for example, only those with a body).
    std::function<bool(const Sample &)> fits;
    std::function<void(Setup &)> setup;
    // Sends what it takes and returns the answer that must carry the status.
    std::function<Answer(Fixture &, const Sample &)> run;
};

// The operations that ask the switcher to do something.
const QSet<QString> &deviceOperations()
{
    static const QSet<QString> operations{u"POST /api/v1/routes"_s,
        u"PUT /api/v1/routes/{output}"_s, u"PUT /api/v1/power"_s,
        u"POST /api/v1/presets/{n}/apply"_s};
    return operations;
}

QList<Recipe> recipeTable()
{
    const auto everyOperation = [](const Sample &) { return true; };
    const auto withBody = [](const Sample &sample) { return !sample.body.isEmpty(); };
    const auto noSetup = [](Setup &) {};
    const auto changed = [](const std::function<void(Request &)> &change) {
        return [change](Fixture &f, const Sample &sample) {
            Request request = f.request(sample);
            change(request);
            return f.send(request);
        };
    };
    return {
        {0, u"the sample as it is"_s, {}, everyOperation, noSetup,
            [](Fixture &f, const Sample &sample) { return f.send(f.request(sample)); }},
        {400, u"a header line without a colon"_s, {}, everyOperation, noSetup,
            changed([](Request &r) { r.extraLines = "A header line without a colon\r\n"; })},
        {400, u"a body that is no JSON object"_s, {}, withBody, noSetup, changed([](Request &r) {
             r.body = "[1, 2";
             r.setHeader("Content-Length", QByteArray::number(r.body.size()));
         })},
        {400, u"a GET of the event socket that is no WebSocket handshake"_s,
            {u"GET /api/v1/events"_s}, everyOperation, noSetup, changed([](Request &r) {
                r.headers.removeIf([](const auto &header) { return header.first != "Host"; });
            })},
        {401, u"no token where one is required"_s, {}, everyOperation,
            [](Setup &s) { s.token = Token; },
            [](Fixture &f, const Sample &sample) { return f.send(f.request(sample)); }},
        {403, u"a Host that names another site, without a token"_s, {}, everyOperation, noSetup,
            changed([](Request &r) { r.setHeader("Host", "rebound.example:8080"); })},
        {404, u"a path parameter out of its range"_s, {},
            [](const Sample &sample) { return sample.path.contains(u'{'); }, noSetup,
            [](Fixture &f, const Sample &sample) {
                static const QRegularExpression parameter(u"\\{[^}]+\\}"_s);
                Request request = f.request(sample);
                request.target = QString(sample.path).replace(parameter, u"0"_s).toLatin1();
                return f.send(request);
            }},
        {408, u"a head that never ends"_s, {}, everyOperation,
            [](Setup &s) { s.limits.headMs = 300; },
            changed([](Request &r) { r.endHead = false; })},
        {409, u"every output locked by a router panel"_s,
            {u"POST /api/v1/routes"_s, u"PUT /api/v1/routes/{output}"_s,
                u"POST /api/v1/presets/{n}/apply"_s, u"PUT /api/v1/locks/{output}"_s},
            everyOperation, noSetup,
            [](Fixture &f, const Sample &sample) {
                const QHostAddress panel(u"127.0.0.2"_s);
                for (int output = 1; output <= GatewayPorts; ++output)
                    f.gateway->lock(output, panel);
                return f.send(f.request(sample));
            }},
        {413, u"a body declared larger than 16 KiB"_s, {}, everyOperation, noSetup,
            changed([](Request &r) {
                r.setHeader("Content-Length", "16385");
                r.body.clear();
            })},
        {415, u"a body sent as text/plain"_s, {}, withBody, noSetup,
            changed([](Request &r) { r.setHeader("Content-Type", "text/plain"); })},
        {429, u"a sixth wrong token within a minute"_s, {}, everyOperation,
            [](Setup &s) { s.token = Token; },
            [](Fixture &f, const Sample &sample) {
                Request request = f.request(sample);
                request.setHeader("Authorization", "Bearer wrong-token-guessed-here");
                for (int k = 0; k < TokenThrottle::MaxFailures; ++k)
                    f.send(request);
                return f.send(request);
            }},
        {431, u"a head over 8 KiB"_s, {}, everyOperation, noSetup, changed([](Request &r) {
             r.headers.append({"X-Filler", QByteArray(9000, 'x')});
         })},
        {501, u"a chunked body"_s, {}, everyOperation, noSetup,
            changed([](Request &r) { r.setHeader("Transfer-Encoding", "chunked"); })},
        {502, u"the switcher refuses"_s, deviceOperations(), everyOperation, noSetup,
            [](Fixture &f, const Sample &sample) {
                // Every reply says no, so that no retry of the link gets a yes.
                f.simulator.faults().refuseStatus = 1000000;
                return f.send(f.request(sample));
            }},
        {503, u"the server full"_s, {}, everyOperation,
            [](Setup &s) { s.limits.maxConnections = 1; },
            [](Fixture &f, const Sample &sample) {
                QTcpSocket holder;
                holder.connectToHost(QHostAddress::LocalHost, f.server.serverPort());
                [&] { QTRY_COMPARE(f.server.connectionCount(), 1); }();
                return f.send(f.request(sample));
            }},
        {503, u"no switcher"_s, deviceOperations(), everyOperation,
            [](Setup &s) { s.switcher = false; },
            [](Fixture &f, const Sample &sample) { return f.send(f.request(sample)); }},
        {505, u"HTTP/2.0 in the request line"_s, {}, everyOperation, noSetup,
            changed([](Request &r) { r.version = "HTTP/2.0"; })},
        {507, u"gateway.ini cannot be written"_s,
            {u"PUT /api/v1/labels/{side}/{port}"_s, u"PUT /api/v1/presets/{n}"_s}, everyOperation,
            noSetup,
            [](Fixture &f, const Sample &sample) {
                // A save cannot replace a folder.
                QFile::remove(f.settingsPath());
                QDir().mkdir(f.settingsPath());
                return f.send(f.request(sample));
            }},
    };
}

bool applies(const Recipe &recipe, const Sample &sample)
{
    return (recipe.operations.isEmpty() || recipe.operations.contains(sample.key()))
        && recipe.fits(sample);
}

QString statusList(QList<int> statuses)
{
    std::sort(statuses.begin(), statuses.end());
    QStringList out;
    for (int status : statuses)
        out.append(QString::number(status));
    return out.join(u", "_s);
}

} // namespace

class TestOpenApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyOperationHasASample();
    void everyDocumentedStatusHasARecipe();
    void recipes_data();
    void recipes();
    void otherMethodsAnswer405_data();
    void otherMethodsAnswer405();

private:
    QMap<QString, QSet<int>> m_document;
};

void TestOpenApi::initTestCase()
{
    // Hundreds of gateways start and stop here; their news would bury a failure.
    QLoggingCategory::setFilterRules(u"matrix.*.info=false"_s);
    QString error;
    m_document = readDocument(documentPath(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(m_document.size() >= 10, qPrintable(m_document.keys().join(u'\n')));
    // The reader sees the layout: a few operations as the document has them.
    QVERIFY(m_document.value(u"GET /api/v1/state"_s).contains(200));
    QVERIFY(m_document.value(u"GET /api/v1/events"_s).contains(101));
}

void TestOpenApi::everyOperationHasASample()
{
    for (const QString &key : m_document.keys())
        QVERIFY2(sampleOf(key), qPrintable(u"no sample request for "_s + key));
    for (const Sample &sample : samples())
        QVERIFY2(m_document.contains(sample.key()),
            qPrintable(u"a sample of an operation the document does not list: "_s + sample.key()));
}

void TestOpenApi::everyDocumentedStatusHasARecipe()
{
    for (auto it = m_document.cbegin(); it != m_document.cend(); ++it) {
        const std::optional<Sample> sample = sampleOf(it.key());
        if (!sample)
            continue; // reported above
        const QList<Recipe> all = recipeTable();
        for (int status : it.value()) {
            const bool met = std::any_of(all.begin(), all.end(), [&](const Recipe &recipe) {
                return applies(recipe, *sample)
                    && (recipe.status == status
                        || (recipe.status == 0 && status == sample->success));
            });
            QVERIFY2(met, qPrintable(u"no recipe produces %1 on %2"_s.arg(status).arg(it.key())));
        }
    }
}

void TestOpenApi::recipes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("recipe");
    const QList<Recipe> all = recipeTable();
    for (const Sample &sample : samples()) {
        for (int k = 0; k < all.size(); ++k) {
            if (applies(all[k], sample)) {
                const int status = all[k].status == 0 ? sample.success : all[k].status;
                QTest::addRow(
                    "%d %s: %s", status, qPrintable(sample.key()), qPrintable(all[k].name))
                    << sample.key() << k;
            }
        }
    }
}

// The recipe's request gets its status, and every answer on the way is one the document lists.
void TestOpenApi::recipes()
{
    QFETCH(QString, operation);
    QFETCH(int, recipe);
    const Recipe r = recipeTable().at(recipe);
    const Sample sample = *sampleOf(operation);
    const int expected = r.status == 0 ? sample.success : r.status;

    Setup setup;
    r.setup(setup);
    Fixture f(setup);
    if (QTest::currentTestFailed())
        return;
    const Answer answer = r.run(f, sample);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(answer.status == expected,
        qPrintable(u"%1 answered %2, not %3: %4"_s.arg(operation)
                       .arg(answer.status)
                       .arg(expected)
                       .arg(QString::fromUtf8(answer.body))));
    if (expected >= 400) {
        // Every error of the API has the same shape.
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        QVERIFY2(!body.value(u"error"_s).toString().isEmpty(), answer.body.constData());
        QVERIFY2(!body.value(u"message"_s).toString().isEmpty(), answer.body.constData());
    }
    const QSet<int> documented = m_document.value(operation);
    for (int status : std::as_const(f.statuses))
        QVERIFY2(documented.contains(status),
            qPrintable(
                u"%1 answered %2, which the document does not list (it lists %3)"_s.arg(operation)
                    .arg(status)
                    .arg(statusList(documented.values()))));
}

void TestOpenApi::otherMethodsAnswer405_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("method");
    QMap<QString, QStringList> methods; // by path
    for (const QString &key : m_document.keys())
        methods[key.section(u' ', 1)].append(key.section(u' ', 0, 0));
    for (auto it = methods.cbegin(); it != methods.cend(); ++it) {
        for (const char *method : {"GET", "PUT", "POST", "DELETE", "PATCH"}) {
            if (!it.value().contains(QLatin1String(method)))
                QTest::addRow("%s %s", method, qPrintable(it.key()))
                    << it.key() << QByteArray(method);
        }
    }
}

// A method a path does not list is answered 405, and Allow names the methods the document
// lists for the path.
void TestOpenApi::otherMethodsAnswer405()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, method);
    QStringList documented;
    std::optional<Sample> sample;
    for (const QString &key : m_document.keys()) {
        if (key.section(u' ', 1) == path) {
            documented.append(key.section(u' ', 0, 0));
            sample = sampleOf(key);
        }
    }
    QVERIFY(sample);
    Fixture f({});
    Request request = f.request(*sample);
    request.method = method;
    if (request.body.isEmpty()) {
        request.body = "{}";
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Content-Length", "2");
    }
    // Only the event socket's handshake headers are left out: they make another request.
    request.headers.removeIf([](const auto &header) {
        return header.first.startsWith("Sec-WebSocket") || header.first == "Upgrade"
            || header.first == "Connection";
    });
    const Answer answer = f.send(request);
    QCOMPARE(answer.status, 405);
    QStringList allowed = QString::fromLatin1(answer.header("Allow")).split(u", "_s);
    allowed.sort();
    documented.sort();
    QCOMPARE(allowed, documented);
}

QTEST_GUILESS_MAIN(TestOpenApi)
#include "tst_openapi.moc"
