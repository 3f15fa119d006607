/*
 * Answers a command line before any Qt application object exists. Window-system options are
 * filtered out first, since the parser rejects options it was not given; then the rest is parsed,
 * and a wrong option, help or version is answered with text and an exit code. Without such an
 * answer the caller gets an empty optional and goes on with the filled parser.
 */
#include "common/earlyoptions.h"

#include <QCommandLineParser>

#include <cstdio>

namespace {

// The window-system options of QGuiApplication and QApplication, and whether each takes a value.
struct WindowSystemOption {
    const char *name;
    bool takesValue;
};
constexpr WindowSystemOption WindowSystemOptions[] = {
    { "platform", true },
    { "platformpluginpath", true },
    { "platformtheme", true },
    { "plugin", true },
    { "qwindowgeometry", true },
    { "qwindowicon", true },
    { "qwindowtitle", true },
    { "session", true },
    { "display", true },
    { "geometry", true },
    { "style", true },
    { "stylesheet", true },
    { "title", true },
    { "name", true },
    { "reverse", false },
    { "widgetcount", false },
    { "nograb", false },
    { "dograb", false },
    { "sync", false },
};

// The entry of a window-system option given as -name or -name=value; nullptr for any other text.
const WindowSystemOption *windowSystemOption(const QString &argument, bool *valueAttached)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument.startsWith(QStringLiteral("--")))
        return nullptr;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    *valueAttached = equals >= 0;
    // For -style=fusion the equals sign is at index 6, so five characters from index 1 give
    // "style"; -1 takes all that remains.
    const QString name = argument.mid(1, equals < 0 ? -1 : equals - 1);
    for (const WindowSystemOption &option : WindowSystemOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

void print(std::FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

} // namespace

QStringList withoutWindowSystemOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool valueAttached = false;
        // Entry 0 is the program's path, which parse() expects and skips, so it is kept whatever
        // it looks like.
        const WindowSystemOption *option = i > 0 ? windowSystemOption(arguments[i], &valueAttached) : nullptr;
        if (!option) {
            kept.append(arguments[i]);
            continue;
        }
        // "-platform offscreen --help" keeps only --help. When the option comes last, the index
        // just passes the end and the loop stops.
        if (option->takesValue && !valueAttached)
            ++i; // its value
    }
    return kept;
}

std::optional<int> answerWithoutWindow(QCommandLineParser &parser, const QStringList &arguments,
    const QString &programName, const QString &version)
{
    // parse() reports an error through its result, and the error wins over help: --help together
    // with an unknown option returns 1.
    if (!parser.parse(withoutWindowSystemOptions(arguments))) {
        print(stderr, QStringLiteral("%1: %2\n").arg(programName, parser.errorText()));
        return 1;
    }
    // The caller must have added options named help and version to the parser.
    if (parser.isSet(QStringLiteral("help"))) {
        // No application object exists yet to name the program.
        print(stdout, parser.helpText().replace(QStringLiteral("<executable_name>"), programName));
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        print(stdout, QStringLiteral("%1 %2\n").arg(programName, version));
        return 0;
    }
    return std::nullopt;
}
