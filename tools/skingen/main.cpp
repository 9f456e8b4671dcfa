// qm-skingen: draws the launcher's skin and writes it as PNG files.
//
//   qm-skingen [--latin-font FILE] [--cjk-font FILE] OUTDIR
//
// Writes OUTDIR/pack/<number>.png (the image pack's pictures: -1, 50..57, 150..157),
// OUTDIR/form/<control>_<picture>.png (the pictures of the window's own controls) and
// OUTDIR/form.qrc listing the form pictures as :/skin/form/<file name>. The output depends only on
// the fonts.
#include "Art.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageWriter>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

namespace {

// Ends the process at once with status 2, so callers need no error path; files written before the
// failure stay on disk.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "qm-skingen: %s\n", qPrintable(message));
    std::exit(2);
}

// Call this only once the QGuiApplication exists, as the font database depends on it. A font file
// may hold several families, and the first is used. The fallback name is returned without checking
// that such a font is installed.
QString loadFont(const QString& file, const QString& fallback) {
    if (file.isEmpty())
        return fallback;
    const int id = QFontDatabase::addApplicationFont(file);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty())
        fail(QStringLiteral("%1: cannot load font").arg(file));
    return families.front();
}

void write(const QString& path, const QImage& image) {
    QImageWriter writer(path, "png");
    writer.setQuality(0); // smallest file: zlib level 9
    if (!writer.write(image))
        fail(QStringLiteral("%1: %2").arg(path, writer.errorString()));
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is built, which is when Qt picks its platform. The
    // tool then runs without a display, while a platform already chosen in the environment is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString latinFile, cjkFile, outDir;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        // An option given last, without its value, fails this test and also the folder test
        // because of its leading dash, so it ends in the usage message. A second folder name ends
        // there too.
        if (args[i] == QLatin1String("--latin-font") && i + 1 < args.size())
            latinFile = args[++i];
        else if (args[i] == QLatin1String("--cjk-font") && i + 1 < args.size())
            cjkFile = args[++i];
        else if (outDir.isEmpty() && !args[i].startsWith(QLatin1Char('-')))
            outDir = args[i];
        else
            fail(QStringLiteral("usage: qm-skingen [--latin-font FILE] [--cjk-font FILE] OUTDIR"));
    }
    if (outDir.isEmpty())
        fail(QStringLiteral("usage: qm-skingen [--latin-font FILE] [--cjk-font FILE] OUTDIR"));

    const skingen::Fonts fonts{loadFont(latinFile, QStringLiteral("DejaVu Serif")),
                               loadFont(cjkFile, QStringLiteral("WenQuanYi Micro Hei"))};
    const skingen::Skin skin = skingen::drawSkin(fonts);

    const QDir out(outDir);
    // mkpath also creates the output folder itself and its missing parents.
    if (!out.mkpath(QStringLiteral("pack")) || !out.mkpath(QStringLiteral("form")))
        fail(QStringLiteral("%1: cannot create folders").arg(outDir));
    for (const auto& [number, image] : skin.pack)
        write(out.filePath(QStringLiteral("pack/%1.png").arg(number)), image);

    QString qrc = QStringLiteral("<!DOCTYPE RCC>\n<!-- Written by qm-skingen. -->\n"
                                 "<RCC version=\"1.0\">\n<qresource prefix=\"/skin/form\">\n");
    for (const auto& [name, image] : skin.form) {
        write(out.filePath(QStringLiteral("form/") + name), image);
        // The path is relative to form.qrc, so the output folder can be moved as a whole.
        qrc += QStringLiteral("    <file alias=\"%1\">form/%1</file>\n").arg(name);
    }
    qrc += QStringLiteral("</qresource>\n</RCC>\n");
    // QSaveFile puts the new list in place only on commit, so a failed write leaves an earlier
    // form.qrc intact. It comes last, when the pictures it names have all been written.
    QSaveFile file(out.filePath(QStringLiteral("form.qrc")));
    if (!file.open(QIODevice::WriteOnly) || file.write(qrc.toUtf8()) < 0 || !file.commit())
        fail(QStringLiteral("%1: cannot write form.qrc").arg(outDir));
    return 0;
}
