// Parsing the command line of tarnovel-batch.
#include "tools/batch/batch_options.h"

#include "platform/settings_keys.h"

#include <QCommandLineParser>

namespace {

// Joins the option list Qt builds from the registered options with a fixed text, so it must be
// called after addOptions. The fixed part is plain prose: star counts, memory limits, default
// paths and exit statuses are not taken from the code that applies them and have to be changed
// here by hand. For instance, statuses 3 and 4 are chosen in BatchRun::all_done.
QString help_text(const QCommandLineParser& parser)
{
    return parser.helpText() +
           QStringLiteral("\n"
                          "Scores every photo of the image folder, copies the N best into the output folder\n"
                          "and prints on stdout, one per line, what the window's message area shows, in the\n"
                          "window's own (Chinese) words: each photo's score, \"筛选图片复制中...\", a line\n"
                          "per copy and \"已完成!\". A progress bar is drawn on stderr when stderr is a\n"
                          "terminal. Without --param/--bin the network comes from model/param and model/bin\n"
                          "of config.ini in the working directory (default models/model.ncnn.param and\n"
                          "models/model.ncnn.bin); the face detector is\n"
                          "data/haarcascade_frontalface_alt.xml in the working directory.\n"
                          "\n"
                          "CSV: UTF-8, a header line, then rank, file name and score text per photo. A\n"
                          "cell a spreadsheet would take for a formula (beginning with =, +, -, @, a tab\n"
                          "or a carriage return, and not a plain number) is written with a leading\n"
                          "apostrophe ('), which spreadsheets show as text.\n"
                          "\n"
                          "XMP: with --xmp, the ranking is written into an XMP sidecar beside each scored\n"
                          "photo (the photos themselves are never changed): the N best, the ones copied,\n"
                          "get 4 stars and the label Green; the others 3, 2 or 1 star by the third of the\n"
                          "rest of the ranking they fall in. 5 stars stay the user's: a sidecar already\n"
                          "rated 5 or -1 (rejected) keeps its rating; a Green label on a photo no longer\n"
                          "among the best is removed. Only xmp:Rating and xmp:Label change in an existing\n"
                          "sidecar; one that cannot be read is left alone with a line on stdout. Photos\n"
                          "without a score get no sidecar. --xmp-name=full names the sidecar photo.jpg.xmp\n"
                          "(darktable, digiKam; the default), --xmp-name=stem names it photo.xmp\n"
                          "(Lightroom, Capture One).\n"
                          "\n"
                          "Memory: the network's working memory for one photo is measured when it is\n"
                          "loaded; the memory budget is TARNOVEL_MEMORY_BUDGET_MB (MiB) when set, otherwise\n"
                          "half of the physical memory, at most 1 GiB. A network that alone needs more is\n"
                          "refused (exit status 1).\n"
                          "\n"
                          "Exit status: 0 done; 1 the image folder, the model, the CSV file, an XMP sidecar\n"
                          "or the standard output cannot be used; 2 a command-line error; 3 a photo that\n"
                          "should have been copied was not (the output says why); 4 not one photo was\n"
                          "scored, and some could not be because of the network or the face detector (an\n"
                          "output of other than one value, not a number, a run that fails): said once on\n"
                          "stderr after the photos' lines.\n");
}

} // namespace

// Checks the command line in a fixed order and returns at the first thing that settles the
// outcome: a parse error, help, version, a stray argument, a missing option, then a bad value. It
// prints nothing and never ends the process; main acts on the outcome. The arguments must begin
// with the program name, as QCoreApplication::arguments() gives them, because the parser skips the
// first entry.
ParsedOptions parse_batch_options(const QStringList& arguments, const QSettings& settings)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("tarnovel-batch: picks the best portrait photos of a folder from the command line."));
    // Help is an ordinary flag here, so parsing merely records it and main does the printing.
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Shows this help."));
    // There is no short form, so -v is refused as an unknown option.
    const QCommandLineOption version_option(QStringLiteral("version"), QStringLiteral("Shows the version."));
    // Naming a value (DIR) is what makes the parser demand one: --images as the last argument is a
    // parse error. The word "required" is help text only; the loop over the required options
    // further down enforces it.
    const QCommandLineOption images_option(QStringLiteral("images"), QStringLiteral("The image folder (required)."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption output_option(QStringLiteral("output"), QStringLiteral("The output folder (required)."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption count_option(
        QStringLiteral("count"), QStringLiteral("How many photos to copy, 0 or more (required)."), QStringLiteral("N"));
    const QCommandLineOption param_option(QStringLiteral("param"), QStringLiteral("The network structure file."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption bin_option(QStringLiteral("bin"), QStringLiteral("The network weights file."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption csv_option(
        QStringLiteral("csv"),
        QStringLiteral(
            "Writes the whole ranking (rank, file name, score, then one column per term_ blob of the model) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption xmp_option(QStringLiteral("xmp"),
                                        QStringLiteral("Writes the ranking into XMP sidecars beside the photos."));
    // The default makes value() return "full" when the option is absent, so the check on the name
    // below needs no separate case for that.
    const QCommandLineOption xmp_name_option(
        QStringLiteral("xmp-name"), QStringLiteral("Sidecar names: full (photo.jpg.xmp, default) or stem (photo.xmp)."),
        QStringLiteral("full|stem"), QStringLiteral("full"));
    parser.addOptions({help_option, version_option, images_option, output_option, count_option, param_option,
                       bin_option, csv_option, xmp_option, xmp_name_option});

    // The error returns below fill in the text and leave the outcome as ParsedOptions initialises
    // it. Since main prints the text as an error only for usage_error, that initial value matters
    // here.
    ParsedOptions parsed;
    // parse() reports failure by its return value, whereas process() would print the message and
    // exit by itself. It fails on an unknown option or a missing value, and this comes before the
    // help test, so --help together with a misspelt option gives the error.
    if (!parser.parse(arguments)) {
        parsed.text = parser.errorText();
        return parsed;
    }
    // Tested before the required options, so that --help works alone. When --version is given as
    // well, help wins.
    if (parser.isSet(help_option)) {
        parsed.outcome = ParsedOptions::Outcome::help;
        parsed.text = help_text(parser);
        return parsed;
    }
    if (parser.isSet(version_option)) {
        parsed.outcome = ParsedOptions::Outcome::version;
        return parsed;
    }
    // The tool takes no free-standing arguments. An unquoted folder name with a space, as in
    // --images my photos, leaves "photos" over, and it is reported here instead of the run going
    // on with the folder "my".
    if (!parser.positionalArguments().isEmpty()) {
        parsed.text = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().join(QLatin1Char(' ')));
        return parsed;
    }
    // The order of this list decides which missing option is named first. isSet() asks whether the
    // option was given, not whether its value has content: --images= passes here and is refused
    // later by images_folder_problem.
    for (const QCommandLineOption* required : {&images_option, &output_option, &count_option}) {
        if (!parser.isSet(*required)) {
            parsed.text = QStringLiteral("option --%1 is required").arg(required->names().constFirst());
            return parsed;
        }
    }
    // toInt clears the flag for empty text, for "3.5" or "12abc", and for a number too large for
    // an int. "-1" converts well and is caught by the sign test instead. 0 is accepted and asks
    // for no copies. When the option is repeated, value() returns the last one.
    bool count_ok = false;
    const int count = parser.value(count_option).toInt(&count_ok);
    if (!count_ok || count < 0) {
        parsed.text =
            QStringLiteral("--count needs a whole number of 0 or more, not \"%1\"").arg(parser.value(count_option));
        return parsed;
    }

    // Checked even when --xmp is absent, so a misspelt name does not go unnoticed. The comparison
    // is case-sensitive: "Full" is refused.
    const QString xmp_name = parser.value(xmp_name_option);
    if (xmp_name != QLatin1String("full") && xmp_name != QLatin1String("stem")) {
        parsed.text = QStringLiteral("--xmp-name needs full or stem, not \"%1\"").arg(xmp_name);
        return parsed;
    }

    // A reference, so the lines below fill the result itself. They are reached only after the
    // checks above have passed, which is why the options mean something only when the outcome is
    // run.
    BatchOptions& options = parsed.options;
    options.images = parser.value(images_option);
    options.output = parser.value(output_option);
    options.count = count;
    // The two model files are chosen independently: with --param alone, the weights still come
    // from the settings. An option given with an empty value counts as given and does not fall
    // back to the settings.
    options.param_path =
        parser.isSet(param_option) ? parser.value(param_option) : settings_keys::model_param.read(settings);
    options.bin_path = parser.isSet(bin_option) ? parser.value(bin_option) : settings_keys::model_bin.read(settings);
    // Empty when the option is absent, which csv_file_problem and BatchRun::all_done both take to
    // mean that no CSV is wanted.
    options.csv_path = parser.value(csv_option);
    options.xmp = parser.isSet(xmp_option);
    // Anything but the two known names was refused above, so what is not "stem" here is "full".
    options.xmp_naming = xmp_name == QLatin1String("stem") ? SidecarNaming::stem : SidecarNaming::full;
    parsed.outcome = ParsedOptions::Outcome::run;
    return parsed;
}
