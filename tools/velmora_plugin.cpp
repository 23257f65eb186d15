// Sends method calls to the native DICOM plug-in and prints each reply as one
// JSON line, for benchmarks, end-to-end scripts and debugging.
//
//   velmora-plugin METHOD 'JSON-ARGS'   one call
//   velmora-plugin -                    one {"method": ..., "args": {...}} a line
//
// Bytes are printed as {"bytes": <length>, "sha256": "<hex>"}. The exit status
// is 0 when every call got a reply (a platform error is a reply).

#include "plugins/dcmtk_bridge/method_channel.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using Entries = QList<QPair<QString, QVariant>>;

}  // namespace
// Lets a QVariant hold the reader's ordered key lists. Qt requires this macro outside any
// namespace, which is why the anonymous namespace is closed around it.
Q_DECLARE_METATYPE(Entries)
namespace {

// Turns the reader's ordered objects into channel maps.
QVariant toChannel(const QVariant &v)
{
    // An object becomes a QVariantMap. The map orders its keys itself, so input key order is kept
    // only for the top-level arguments built in argsOf.
    if (v.metaType() == QMetaType::fromType<Entries>()) {
        QVariantMap map;
        for (const auto &e : v.value<Entries>()) map.insert(e.first, toChannel(e.second));
        return map;
    }
    if (v.metaType().id() == QMetaType::QVariantList) {
        QVariantList out;
        for (const auto &item : v.toList()) out << toChannel(item);
        return out;
    }
    // Scalars pass through unchanged, so LongLong and double stay different kinds.
    return v;
}

// Returns nullopt for anything other than an object, including an invalid QVariant when no "args"
// key was given. main uses rawArgs.isValid() to tell these two cases apart.
std::optional<ChannelArgs> argsOf(const QVariant &v)
{
    if (v.metaType() != QMetaType::fromType<Entries>()) return std::nullopt;
    ChannelArgs args;
    for (const auto &e : v.value<Entries>()) args.append(e.first, toChannel(e.second));
    return args;
}

// A small JSON reader of our own: Qt's parser stores 1.0 as an integer, and the
// driver must send "1.0" as a real and "1" as a whole number. It also keeps
// the order of an object's keys, which the channel's arguments preserve.
class JsonReader {
public:
    // Holds a copy of the text. A reader is built for one read.
    explicit JsonReader(const QByteArray &text) : _s(text) {}

    // Reads one value, objects as ordered Entries; false with a reason on bad input.
    bool read(QVariant &out, QString &error)
    {
        // Every error is thrown as std::runtime_error and caught here, so callers see only false
        // and a reason.
        try {
            out = value();
            skipSpace();
            // Example: "{} x" reads the object and then fails here with the offset of the x.
            if (_i != _s.size()) fail("trailing characters");
            return true;
        } catch (const std::runtime_error &e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
    }

private:
    [[noreturn]] void fail(const char *why)
    {
        throw std::runtime_error(std::string(why) + " at offset " + std::to_string(_i));
    }
    // Returns NUL past the end. NUL matches no expected character, so running out of input always
    // ends in fail.
    char peek() const { return _i < _s.size() ? _s.at(_i) : '\0'; }
    void skipSpace()
    {
        while (_i < _s.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++_i;
    }
    void expect(char c)
    {
        skipSpace();
        if (peek() != c) fail("unexpected character");
        ++_i;
    }
    // Advances only when the whole word matches. Characters after the word are left for the
    // caller, which then fails on them.
    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (_s.mid(_i, n) != word) return false;
        _i += n;
        return true;
    }
    QVariant value()
    {
        // Caps nesting at 64 levels. The counter is not restored after a throw, which does not
        // matter because each reader is used only once.
        if (++_depth > 64) fail("nested too deeply");
        skipSpace();
        QVariant v;
        const char c = peek();
        if (c == '{') {
            v = QVariant::fromValue(object());
        } else if (c == '[') {
            ++_i;
            QVariantList list;
            skipSpace();
            // Handles the empty array "[]".
            if (peek() == ']') {
                ++_i;
            } else {
                for (;;) {
                    list << value();
                    skipSpace();
                    // A trailing comma, as in "[1,]", sends "]" to value() and then to number().
                    // The empty token fails there as "bad value".
                    if (peek() == ',') { ++_i; continue; }
                    expect(']');
                    break;
                }
            }
            v = list;
        } else if (c == '"') {
            v = string();
        } else if (literal("true")) {
            v = true;
        } else if (literal("false")) {
            v = false;
        } else if (literal("null")) {
            v = QVariant();
        } else {
            // Anything not recognised above ends up here, and an empty token fails with "bad
            // value".
            v = number();
        }
        --_depth;
        return v;
    }
    // Duplicate keys are all kept in order. Both main's method loop and the map built by toChannel
    // end up using the last one.
    QList<QPair<QString, QVariant>> object()
    {
        expect('{');
        QList<QPair<QString, QVariant>> entries;
        skipSpace();
        if (peek() == '}') { ++_i; return entries; }
        for (;;) {
            skipSpace();
            if (peek() != '"') fail("expected a key");
            const QString key = string();
            expect(':');
            entries.append({key, value()});
            skipSpace();
            if (peek() == ',') { ++_i; continue; }
            expect('}');
            return entries;
        }
    }
    // The caller has already seen the opening quote. Bytes are collected raw and decoded as UTF-8
    // only at the end, so multi-byte characters pass through intact.
    QString string()
    {
        ++_i;  // opening quote
        QByteArray raw;
        for (;;) {
            if (_i >= _s.size()) fail("unterminated string");
            const char c = _s.at(_i++);
            if (c == '"') break;
            if (c != '\\') { raw += c; continue; }
            if (_i >= _s.size()) fail("unterminated string");
            const char e = _s.at(_i++);
            switch (e) {
            case '"': raw += '"'; break;
            case '\\': raw += '\\'; break;
            case '/': raw += '/'; break;
            case 'b': raw += '\b'; break;
            case 'f': raw += '\f'; break;
            case 'n': raw += '\n'; break;
            case 'r': raw += '\r'; break;
            case 't': raw += '\t'; break;
            case 'u': {
                if (_i + 4 > _s.size()) fail("bad \\u escape");
                bool ok = false;
                // Exactly four hex digits are read and turned into one UTF-16 unit.
                char16_t unit = char16_t(_s.mid(_i, 4).toUShort(&ok, 16));
                if (!ok) fail("bad \\u escape");
                _i += 4;
                raw += QString(QChar(unit)).toUtf8();
                break;
            }
            default: fail("bad escape");
            }
        }
        return QString::fromUtf8(raw);
    }
    // Any '.', 'e', 'E', '+' or a later '-' marks the number as real. Examples: "1" gives qint64
    // 1, "1.0" gives double 1.0, and "1e3" gives double 1000.
    QVariant number()
    {
        const qsizetype start = _i;
        bool real = false;
        if (peek() == '-') ++_i;
        while (_i < _s.size()) {
            const char c = peek();
            if (c >= '0' && c <= '9') { ++_i; continue; }
            if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') { real = true; ++_i; continue; }
            break;
        }
        const QByteArray token = _s.mid(start, _i - start);
        bool ok = false;
        if (!real) {
            const qint64 whole = token.toLongLong(&ok);
            if (ok) return whole;
        }
        const double d = token.toDouble(&ok);
        if (!ok) fail("bad value");
        return d;
    }

    // _s is the input, _i is the read cursor into it, and _depth is the current nesting level.
    QByteArray _s;
    qsizetype _i = 0;
    int _depth = 0;
};

// Converts a reply to JSON. Byte arrays are summarised as a length and a SHA-256 hex digest. Maps
// and lists are converted recursively, and any type not listed becomes null.
QJsonValue toJson(const QVariant &value)
{
    if (!value.isValid()) return QJsonValue::Null;
    switch (value.metaType().id()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::LongLong: return QJsonValue(value.toLongLong());
    case QMetaType::Double: return value.toDouble();
    case QMetaType::Bool: return value.toBool();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QJsonObject{
            {QStringLiteral("bytes"), qint64(bytes.size())},
            {QStringLiteral("sha256"),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
    }
    case QMetaType::QVariantList: {
        QJsonArray out;
        for (const auto &item : value.toList()) out.append(toJson(item));
        return out;
    }
    case QMetaType::QVariantMap: {
        QJsonObject out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), toJson(it.value()));
        return out;
    }
    default: return QJsonValue::Null;
    }
}

// Example: the string ms is written as ["ms"], and cutting the first and last character leaves
// "ms" with its quotes.
QByteArray jsonText(const QJsonValue &value)
{
    // QJsonDocument only writes arrays and objects; cut the value out of one.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Writes the keys in the order given ("method", "ms", then "result" or "error").
void printLine(const QList<QPair<QString, QJsonValue>> &entries)
{
    QByteArray line = "{";
    for (const auto &e : entries) {
        if (line.size() > 1) line += ',';
        line += jsonText(e.first) + ':' + jsonText(e.second);
    }
    line += "}\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed after every line, so a reader on a pipe gets each reply as soon as it is printed.
    std::fflush(stdout);
}

// Sends one call and prints its reply; false when no reply came.
bool send(const QString &method, const std::optional<ChannelArgs> &channelArgs)
{
    MethodChannel channel(QStringLiteral("dcmtk_bridge"));
    QElapsedTimer timer;
    timer.start();
    QList<QPair<QString, QJsonValue>> out{{QStringLiteral("method"), method}};
    bool replied = true;
    try {
        // syncWait blocks until the channel call returns or throws.
        const QVariant reply = syncWait(channel.invokeMethod(method, channelArgs));
        // Computed from nanoseconds so that the milliseconds keep their fraction.
        out.append({QStringLiteral("ms"), double(timer.nsecsElapsed()) / 1e6});
        out.append({QStringLiteral("result"), toJson(reply)});
    } catch (const PlatformException &e) {
        out.append({QStringLiteral("ms"), double(timer.nsecsElapsed()) / 1e6});
        out.append({QStringLiteral("error"),
                   QJsonObject{{QStringLiteral("code"), e.code()},
                               {QStringLiteral("message"),
                                e.message() ? QJsonValue(*e.message()) : QJsonValue(QJsonValue::Null)}}});
    } catch (const MissingPluginException &e) {
        out.append({QStringLiteral("ms"), double(timer.nsecsElapsed()) / 1e6});
        out.append({QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("not-implemented")},
                                                        {QStringLiteral("message"), e.message()}}});
        replied = false;
    } catch (const std::exception &e) {
        out.append({QStringLiteral("ms"), double(timer.nsecsElapsed()) / 1e6});
        out.append({QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("channel-error")},
                                                        {QStringLiteral("message"), QString::fromUtf8(e.what())}}});
        replied = false;
    }
    printLine(out);
    return replied;
}

// The line has only an "error" key, with no "method" or "ms". It returns false so callers can fold
// the result into allReplied.
bool badLine(const QString &why)
{
    printLine({{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("bad-input")},
                                                    {QStringLiteral("message"), why}}}});
    return false;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    dcmtk_plugin::registerPlugin();

    const QStringList args = app.arguments();
    // Usage errors exit with 2.
    if (args.size() < 2 || args.at(1) == QLatin1String("-h") || args.at(1) == QLatin1String("--help")) {
        std::fprintf(stderr, "usage: velmora-plugin METHOD ['JSON-ARGS']\n       velmora-plugin -   (one {\"method\":...,\"args\":{...}} a line on standard input)\n");
        return 2;
    }

    bool allReplied = true;
    if (args.at(1) == QLatin1String("-")) {
        std::string line;
        // Reads until end of input. Each non-blank line is one call.
        while (std::getline(std::cin, line)) {
            const QByteArray bytes = QByteArray::fromStdString(line).trimmed();
            if (bytes.isEmpty()) continue;
            QVariant parsed;
            QString error;
            // The line must parse fully and must be an object.
            if (!JsonReader(bytes).read(parsed, error) || parsed.metaType() != QMetaType::fromType<Entries>()) {
                // badLine comes first in the expression, so it still prints after allReplied has
                // turned false. The && would otherwise skip it.
                allReplied = badLine(QStringLiteral("not a JSON object: ") + error) && allReplied;
                continue;
            }
            QString method;
            QVariant rawArgs;
            // method counts only when it is a string. A non-string method leaves method empty.
            for (const auto &e : parsed.value<Entries>()) {
                if (e.first == QLatin1String("method") && e.second.metaType().id() == QMetaType::QString)
                    method = e.second.toString();
                else if (e.first == QLatin1String("args"))
                    rawArgs = e.second;
            }
            if (method.isEmpty()) {
                allReplied = badLine(QStringLiteral("missing \"method\"")) && allReplied;
                continue;
            }
            const std::optional<ChannelArgs> callArgs = argsOf(rawArgs);
            // When args is absent, the call is made with no arguments. When args is present but
            // not an object, the line is refused.
            if (rawArgs.isValid() && !callArgs) {
                allReplied = badLine(QStringLiteral("\"args\" must be an object")) && allReplied;
                continue;
            }
            // send is called before && allReplied for the same reason: every call must still be
            // made after an earlier failure.
            allReplied = send(method, callArgs) && allReplied;
        }
    } else {
        std::optional<ChannelArgs> callArgs;
        // Without JSON-ARGS the method is called with no arguments.
        if (args.size() > 2) {
            QVariant parsed;
            QString error;
            // When the text parses but is not an object, error stays empty, so the message ends
            // after the colon.
            if (!JsonReader(args.at(2).toUtf8()).read(parsed, error) || !(callArgs = argsOf(parsed))) {
                badLine(QStringLiteral("JSON-ARGS is not a JSON object: ") + error);
                return 1;
            }
        }
        allReplied = send(args.at(1), callArgs);
    }
    // 0 only when every call got a reply and no input line was refused.
    return allReplied ? 0 : 1;
}
