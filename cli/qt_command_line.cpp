// QCommandLineParser with the conventions of every program.
#include "cli/qt_command_line.h"

#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/version.h"

#include <QCoreApplication>
#include <cstdio>

namespace tool_cli {

std::optional<int> parse_command_line(QCommandLineParser& parser, const QStringList& arguments,
                                      const QString& help_epilogue)
{
    // Qt's own addHelpOption and addVersionOption would add --help-all and take -v for the
    // version; every program here has -h/--help and --version alone.
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Shows this help."));
    const QCommandLineOption version_option(QStringLiteral("version"), QStringLiteral("Shows the version."));
    parser.addOption(help_option);
    parser.addOption(version_option);
    const QByteArray program = QCoreApplication::applicationName().toUtf8();
    if (!parser.parse(arguments)) {
        return usage_error(parser.errorText());
    }
    if (parser.isSet(help_option)) {
        const QString text = parser.helpText() + help_epilogue;
        std::fputs(text.toUtf8().constData(), stdout);
        return finish_output(program.constData(), 0);
    }
    if (parser.isSet(version_option)) {
        print_version(program.constData());
        return finish_output(program.constData(), 0);
    }
    return std::nullopt;
}

int usage_error(const QString& text)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", QCoreApplication::applicationName().toUtf8().constData(),
                 text.toUtf8().constData());
    return usage_error_status;
}

} // namespace tool_cli
