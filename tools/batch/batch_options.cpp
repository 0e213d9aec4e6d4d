// Parsing the command line of tarnovel-batch.
#include "tools/batch/batch_options.h"

#include "selection/settings_keys.h"

#include <QCommandLineParser>

namespace {

QString help_text(const QCommandLineParser& parser)
{
    return parser.helpText() + QStringLiteral("\n"
                                              "给图片文件夹中的每张图片打分，把分数最高的N张复制到输出文件夹，\n"
                                              "在标准输出逐行打印与窗口消息区相同的内容（每张图片的分数、\n"
                                              "\"筛选图片复制中...\"、每张复制的记录、\"已完成!\"）。\n"
                                              "标准错误输出是终端时显示进度条。\n"
                                              "未给出 --param/--bin 时，从当前目录的 config.ini 读取\n"
                                              "model/param 与 model/bin（默认 models/model.ncnn.param、\n"
                                              "models/model.ncnn.bin）；人脸检测文件为\n"
                                              "data/haarcascade_frontalface_alt.xml（相对当前目录）。\n"
                                              "\n"
                                              "退出码：0 完成；1 图片文件夹、模型或 CSV 文件不可用；\n"
                                              "2 命令行有误；3 有图片未能复制（原因见输出）。\n");
}

} // namespace

ParsedOptions parse_batch_options(const QStringList& arguments, const QSettings& settings)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("tarnovel-batch：从命令行挑选文件夹中最好的人像照片。"));
    const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本说明。"));
    const QCommandLineOption images_option(QStringLiteral("images"), QStringLiteral("图片文件夹（必需）。"),
                                           QStringLiteral("DIR"));
    const QCommandLineOption output_option(QStringLiteral("output"), QStringLiteral("输出文件夹（必需）。"),
                                           QStringLiteral("DIR"));
    const QCommandLineOption count_option(QStringLiteral("count"), QStringLiteral("复制的图片数，0或更大（必需）。"),
                                          QStringLiteral("N"));
    const QCommandLineOption param_option(QStringLiteral("param"), QStringLiteral("网络结构文件。"),
                                          QStringLiteral("FILE"));
    const QCommandLineOption bin_option(QStringLiteral("bin"), QStringLiteral("网络权重文件。"),
                                        QStringLiteral("FILE"));
    const QCommandLineOption csv_option(QStringLiteral("csv"),
                                        QStringLiteral("把完整排名写入此CSV文件（名次、文件名、分数）。"),
                                        QStringLiteral("FILE"));
    parser.addOptions({help_option, images_option, output_option, count_option, param_option, bin_option, csv_option});

    ParsedOptions parsed;
    if (!parser.parse(arguments)) {
        parsed.text = parser.errorText();
        return parsed;
    }
    if (parser.isSet(help_option)) {
        parsed.outcome = ParsedOptions::Outcome::help;
        parsed.text = help_text(parser);
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty()) {
        parsed.text = QStringLiteral("多余的参数：%1").arg(parser.positionalArguments().join(QLatin1Char(' ')));
        return parsed;
    }
    for (const QCommandLineOption* required : {&images_option, &output_option, &count_option}) {
        if (!parser.isSet(*required)) {
            parsed.text = QStringLiteral("缺少选项 --%1").arg(required->names().constFirst());
            return parsed;
        }
    }
    bool count_ok = false;
    const int count = parser.value(count_option).toInt(&count_ok);
    if (!count_ok || count < 0) {
        parsed.text = QStringLiteral("--count 须为0或更大的整数，而不是\"%1\"").arg(parser.value(count_option));
        return parsed;
    }

    BatchOptions& options = parsed.options;
    options.images = parser.value(images_option);
    options.output = parser.value(output_option);
    options.count = count;
    options.param_path =
        parser.isSet(param_option) ? parser.value(param_option) : settings_keys::model_param.read(settings);
    options.bin_path = parser.isSet(bin_option) ? parser.value(bin_option) : settings_keys::model_bin.read(settings);
    options.csv_path = parser.value(csv_option);
    parsed.outcome = ParsedOptions::Outcome::run;
    return parsed;
}
