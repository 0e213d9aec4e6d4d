// tarnovel-model info on the shipped portrait model: it names the term blobs and, with
// --layers, lists the graph so that it reads as a description of the model; a model without
// term blobs says so.
#include "measures_model/measures_model.h"
#include "tests/portrait_model/portrait_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Starts the model tool as a child process and searches its printed text for exact pieces. Both
// tests go through info(), one with the shipped model and one with a small model written into a
// temporary directory.
const QString tool = QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-model");

// The expectations here do not end the test: after a timeout or a non-zero exit code the text read
// so far is still returned, and the caller's own checks run on it.
QString info(const QString& param, const QString& bin)
{
    QProcess process;
    process.start(tool, {QStringLiteral("info"), QStringLiteral("--param"), param, QStringLiteral("--bin"), bin,
                         QStringLiteral("--layers")});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(ModelInfo, NamesTheTermsAndDescribesEveryLayer)
{
    const QString out = info(QString::fromStdString(portrait_test::shipped_param()),
                             QString::fromStdString(portrait_test::shipped_bin()));
    // The line breaks at both ends pin the whole line, so an extra, missing or reordered term
    // fails.
    EXPECT_TRUE(out.contains(QStringLiteral("\nterms: term_sharpness term_exposure term_smile term_face term_eyes\n")))
        << out.toStdString();
    // The runs of spaces are part of the match, so a change in the listing's column widths fails
    // here too.
    for (const char* line :
         {"face_frame                       Padding              face_input_normalised -> face_frame",
          "term_face                        Sigmoid              face_logit_sharpened -> term_face",
          "face_full_frame                  Scale                in0_face_full -> face_full_frame",
          "expression_probabilities         Softmax              expression_logits_1 -> "
          "expression_probabilities"}) {
        EXPECT_TRUE(out.contains(QString::fromUtf8(line))) << line;
    }
}

TEST(ModelInfo, SaysWhenAModelHasNoTerms)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The writer picks the file names itself, so the paths below are built from its constants.
    ASSERT_TRUE(measures_model::write_measures_model(dir.path().toStdString()));
    const QString out = info(dir.filePath(QString::fromUtf8(model_writer::param_file_name)),
                             dir.filePath(QString::fromUtf8(model_writer::weights_file_name)));
    EXPECT_TRUE(out.contains(QStringLiteral("\nterms: (none)\n"))) << out.toStdString();
}
