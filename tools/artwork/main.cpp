// Build-time tool: draws the program's own images into the build tree and
// writes a resource file listing them.
//   bk_artwork <set> <output-directory> [<input>...]
//                                         draws <set>, writes <set>.qrc there;
//                                         some sets read data files (inputs)
//   bk_artwork --list                     names the sets
#include "artwork.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Painting needs no screen; run anywhere, also without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform asks for a runtime directory; builders often have none.
    QTemporaryDir runtimeDirectory;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDirectory.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDirectory.path()));
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = app.arguments().mid(1);
    if (args == QStringList{QStringLiteral("--list")}) {
        for (const ArtworkSet &set : artworkSets())
            out << set.name << '\t' << set.description << '\n';
        return 0;
    }
    if (args.size() < 2) {
        err << "usage: bk_artwork <set> <output-directory> [<input>...] | --list\n";
        return 2;
    }

    for (const ArtworkSet &set : artworkSets()) {
        if (args.at(0) != QLatin1String(set.name))
            continue;
        ArtworkSink sink(args.at(1), args.mid(2));
        if (!set.draw(sink) || !sink.writeResourceFile(args.at(0) + QStringLiteral(".qrc"))) {
            err << "bk_artwork: " << set.name << ": " << sink.error() << '\n';
            return 1;
        }
        return 0;
    }
    err << "bk_artwork: unknown set " << args.at(0) << " (see --list)\n";
    return 2;
}
