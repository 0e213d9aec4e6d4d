// tarnovel-batch --csv with the portrait model: one column per term blob beside each score,
// holding the values the model computes for that photo.
#include "tests/portrait_model/portrait_fixture.h"
#include "tests/support/cascade.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs the batch tool as a child process on copies of two photos in a temporary directory, then
// reads back the CSV it wrote and recomputes the term columns in this process through
// PortraitModel. Each row's file name leads back to the copied photo, so the check holds in
// whichever order the ranking puts the two photos. The rank and score columns are checked by their
// headings, not by their values.
const QString tool = QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch");

} // namespace

TEST(BatchCsv, ListsEveryTermOfTheModelBesideTheScore)
{
    const std::vector<std::string> files = {"astronaut.png", "coffee.png"};
    std::vector<std::string> paths;
    for (const std::string& file : files) {
        std::string why;
        paths.push_back(portrait_test::shared_photo(file, why));
        if (paths.back().empty()) {
            PORTRAIT_SKIP_OR_FAIL(why);
        }
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dir(root.path());
    // The cascade is copied into data/ below because no argument names it, and the process is
    // started with the temporary directory as its working directory.
    ASSERT_TRUE(dir.mkpath(QStringLiteral("images")) && dir.mkpath(QStringLiteral("out")) &&
                dir.mkpath(QStringLiteral("data")));
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(paths[i]),
                                dir.filePath(QStringLiteral("images/") + QString::fromStdString(files[i]))));
    }
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test_support::cascade_file()),
                            dir.filePath(QStringLiteral("data/haarcascade_frontalface_alt.xml"))));
    QProcess process;
    process.setWorkingDirectory(root.path());
    process.start(tool, {QStringLiteral("--images"), dir.filePath(QStringLiteral("images")), QStringLiteral("--output"),
                         dir.filePath(QStringLiteral("out")), QStringLiteral("--count"), QStringLiteral("0"),
                         QStringLiteral("--param"), QString::fromStdString(portrait_test::shipped_param()),
                         QStringLiteral("--bin"), QString::fromStdString(portrait_test::shipped_bin()),
                         QStringLiteral("--csv"), dir.filePath(QStringLiteral("ranking.csv"))});
    // Also false when the program could not be started, so the exit code is only read from a
    // process that ran to its end within 120 seconds.
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    QFile csv(dir.filePath(QStringLiteral("ranking.csv")));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the last line break; the header and two photos
    // leave three lines.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const QStringList header = lines[0].split(QLatin1Char(','));
    EXPECT_EQ(header, (QStringList{"rank", "file_name", "score", "term_sharpness", "term_exposure", "term_smile",
                                   "term_face", "term_eyes"}));

    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    for (int row = 1; row < lines.size(); ++row) {
        const QStringList fields = lines[row].split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), header.size()) << lines[row].toStdString();
        const std::string path = std::string(dir.filePath(QStringLiteral("images/") + fields[1]).toUtf8());
        const cv::Mat rgb = model.rgb(path);
        const std::vector<cv::Rect> faces = model.faces(rgb);
        // An empty rectangle makes input() take the whole picture.
        const nn::Mat in0 = model.input(rgb, faces.empty() ? cv::Rect() : faces.front());
        // Columns 0 to 2 are rank, file name and score; from 3 on, the heading is itself the name
        // of the blob to extract.
        for (int column = 3; column < header.size(); ++column) {
            // Six digits are off by at most 5e-6 of the value, so 1e-5 leaves a factor of two; the
            // tiny constant keeps the tolerance above zero when a term is 0.
            const std::vector<float> expected = model.blob(in0, header[column].toStdString());
            ASSERT_EQ(expected.size(), 1u);
            // Written with six significant digits.
            EXPECT_NEAR(fields[column].toDouble(), expected[0], 1e-5 * std::abs(expected[0]) + 1e-12)
                << fields[1].toStdString() << " " << header[column].toStdString();
        }
    }
}
