// The same conventions for the programs built on QCommandLineParser: --help and --version on
// stdout with status 0, a command-line error on stderr with status 2 (QCommandLineParser::process
// would exit with 1), and an output that could not be written reported.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace tool_cli {

// Adds --help (-h) and --version to `parser` and parses `arguments` (with the program name
// first). Returns the status to exit with when the program is done (help or version shown, or
// a command-line error told on stderr), and nothing when it should go on. `help_epilogue` is
// appended to the generated help.
std::optional<int> parse_command_line(QCommandLineParser& parser, const QStringList& arguments,
                                      const QString& help_epilogue = QString());

// A command-line error found after parsing: "<program>: <text> (see --help)" on stderr.
// Returns the status to exit with.
int usage_error(const QString& text);

} // namespace tool_cli
