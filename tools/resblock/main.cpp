// Appends (or replaces) the resource block of an executable:
//   qm-resblock <executable> TYPE:NAME=FILE ...
// Used by the build right after linking, so that stripping never drops the block.
#include "platform/ResourceBlock.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: qm-resblock <executable> TYPE:NAME=FILE ...\n");
        return 2;
    }
    platform::ResourceBlock block;
    for (int i = 2; i < args.size(); ++i) {
        const QString& spec = args[i];
        const qsizetype colon = spec.indexOf(QLatin1Char(':'));
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        if (colon <= 0 || eq <= colon + 1) {
            std::fprintf(stderr, "qm-resblock: malformed resource '%s'\n", qPrintable(spec));
            return 2;
        }
        QFile file(spec.mid(eq + 1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "qm-resblock: %s: %s\n", qPrintable(file.fileName()),
                         qPrintable(file.errorString()));
            return 1;
        }
        block.set(spec.left(colon), spec.mid(colon + 1, eq - colon - 1), file.readAll());
    }
    QString error;
    if (!block.writeToFile(args[1], &error)) {
        std::fprintf(stderr, "qm-resblock: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
