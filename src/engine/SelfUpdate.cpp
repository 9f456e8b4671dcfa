#include "SelfUpdate.h"

#include "engine/DownloaderThread.h"
#include "engine/Manifest.h"
#include "engine/RunError.h"
#include "engine/UpdateScript.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "transfer/File.h"
#include "transfer/Pipeline.h"
#include "transfer/Requests.h"
#include "transfer/TextConvert.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Letters, digits and a few marks of ASCII; beyond it letters, marks, digits, connectors and
// dashes: no quotation marks, format characters (direction overrides), separators, symbols or
// broken surrogates (which read as U+FFFD, a symbol).
bool isSafeScriptText(const QString& text) {
    for (const char32_t u : text.toUcs4()) {
        if (u < 0x80) {
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                            (u >= '0' && u <= '9') ||
                            (u != 0 && std::strchr(" -_.+,@=/\\", static_cast<int>(u)) != nullptr);
            if (!ok)
                return false;
            continue;
        }
        switch (QChar::category(u)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
            break;
        default:
            return false;
        }
    }
    return true;
}

// The file at `path` (relative to the working directory) is the one at `folder` + `path`.
bool sameFile(const QString& path, const QString& folder) {
    const QFileInfo here(QDir::current(), path);
    const QFileInfo there(folder + path);
    return here.exists() && there.exists() && here.canonicalFilePath() == there.canonicalFilePath();
}

void writeScript(const QString& path, const QByteArray& text) {
    const QByteArray fs = QFile::encodeName(path);
    const int fd = ::open(fs.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw RunError(QStringLiteral("Cannot create file \"%1\". %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const ssize_t written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
    ::close(fd);
    if (written != text.size())
        throw RunError(QStringLiteral("Stream write error"));
}

} // namespace

QString SelfPathProblem(const QString& path) {
    if (IsSafeEntryPath(path) && isSafeScriptText(path))
        return QString();
    return QStringLiteral("Invalid path \"%1\" of the launcher's new copy: it must be a name "
                          "inside the launcher's folder made of letters, digits, spaces and "
                          "\"-_.+,@=\".")
        .arg(path);
}

std::optional<RunOutcome> TDownloaderThread::SelfCheck(const pugi::xml_node& self,
                                                       std::vector<File>& entries) {
    Digest own{};
    // An unreadable executable has shown its box; the zero digest then differs.
    HashFile(platform::executablePath(), own);
    const QByteArray hash = QByteArray(self.attribute("hash").value()).toLower();
    if (DigestToText(own) == hash)
        return std::nullopt;
    return UpdateSelf(self, entries);
}

RunOutcome TDownloaderThread::UpdateSelf(const pugi::xml_node& self, std::vector<File>& entries) {
    File entry = ReadEntry(self);
    entry.critical = false;
    entry.once = true;
    const QString path = entry.path;

    // Nothing is fetched for a copy that the script could not name safely.
    QString problem = EntryProblem(entry, self, !settings.publicKey.isEmpty());
    if (problem.isEmpty())
        problem = SelfPathProblem(path);
    // The copy replaces the launcher and nothing else: another name would let the list put a
    // program anywhere the script reaches.
    if (problem.isEmpty() && path != platform::executableName())
        problem = QStringLiteral("Invalid path \"%1\" of the launcher's new copy: it must be the "
                                 "launcher's own name \"%2\".")
                      .arg(path, platform::executableName());
    if (!problem.isEmpty())
        return FailRun(RunOutcome::Failure::ManifestRejected, problem,
                       QStringLiteral("Error in XML file!"), entries);

    ShowStatusOf(StatusText::Downloading, path);
    Refresh();

    entries.clear();
    entries.reserve(2);
    entries.push_back(entry);
    entries.push_back(File::End());
    fields.SetTotalPosition(0).SetTotalMax(entry.size);

    // Unlike the game files' single requests, the separators stay encoded ("%2F").
    const QByteArray name = TextToUtf8(LocalPath(path)) + ".bz2";
    char* escaped = curl_easy_escape(request.curl, name.constData(), static_cast<int>(name.size()));
    request.url = settings.baseUrl.toUtf8() + QByteArray(escaped ? escaped : "");
    curl_free(escaped);
    curl_easy_setopt(request.curl, CURLOPT_URL, request.url.constData());
    ReceiveFileData(request.curl, this);
    PrepareRequest(this, request.curl);
    ApplyStallTimeout(request.curl, settings);
    pipeline().StartPhase(entries.data(), entry.size);
    const CURLcode result = curl_easy_perform(request.curl);

    // Where the pipeline put the copy, relative to the working directory.
    const QString output = LocalPath(FirstOutputName(path));
    const QByteArray outputFs = QFile::encodeName(output);
    const bool streamEnded = pipeline().current() != entries.data();
    if (result != CURLE_OK || !streamEnded) {
        // A partial copy, or a whole one followed by a failure, is never left to be used.
        if (pipeline().outputOpen())
            CloseOutput(this, true);
        else if (streamEnded)
            ::unlink(outputFs.constData());
        // A cause the pipeline found (a write, a rename) is the root of the failure.
        const QString requestCause =
            cause().isEmpty() ? RequestCause(this, request.curl, result) : QString();
        RunOutcome failed = FailRun(RunOutcome::Failure::SelfUpdateFailed, path,
                                    QStringLiteral("Unable to download..."), entries);
        if (!requestCause.isEmpty())
            NoteCause(requestCause);
        return failed;
    }
    if (!pipeline().lastDigestMatched()) {
        // The pipeline has shown "Hashes mismatch!".
        ::unlink(outputFs.constData());
        ShowStatus(StatusText::UpdateFailed);
        Refresh();
        Finish(entries);
        return RunOutcome::fail(RunOutcome::Failure::SelfUpdateFailed,
                                StatusMessage(StatusText::UpdateFailed));
    }
    curl_easy_cleanup(request.curl);
    request.curl = nullptr;

    // The script works in the launcher's folder; a copy that landed elsewhere (a working
    // directory other than that folder) would leave it without a launcher.
    const QString folder = platform::executableDir();
    if (!sameFile(output, folder)) {
        ::unlink(outputFs.constData());
        return FailRun(RunOutcome::Failure::SelfUpdateFailed,
                       QStringLiteral("The new copy \"%1\" is not in the launcher's folder \"%2\".")
                           .arg(output, folder),
                       QStringLiteral("Unable to download..."), entries);
    }

    UpdateShInput script;
    script.folder = QFile::encodeName(folder);
    script.pid = QCoreApplication::applicationPid();
    script.startTime = ProcessStartTime(script.pid);
    script.oldName = QFile::encodeName(platform::executableName());
    script.newFile = outputFs;
    script.target = QFile::encodeName(LocalPath(path));
    const QString scriptPath = folder + QLatin1String(kUpdateShName);
    writeScript(scriptPath, UpdateShText(script));

    // The result is not checked: without the script the next start updates again.
    platform::startDetached(QStringLiteral("/bin/sh"), {scriptPath}, folder);
    entries.clear();
    return {RunOutcome::Kind::SelfUpdateHandedOver, RunOutcome::Failure::None, path, {}};
}
