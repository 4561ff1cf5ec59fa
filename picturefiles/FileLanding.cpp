/*
 * Writes a file under no name or a hidden one and gives it its real name as the last step. The
 * constructor resolves the target and opens the descriptor, Write and WriteAt both pass through
 * Put, and Finish sets permissions, syncs and names the file. The first failure is kept in FError,
 * after which Put and Finish do nothing but report it. Finish must come last, because it closes
 * the descriptor whether it succeeds or not.
 */
#include "picturefiles/FileLanding.h"

#include "picturefiles/FileNames.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TFileProblem ProblemOf(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? TFileProblem::NoPermission
        : error == ENOSPC || error == EDQUOT                   ? TFileProblem::DiskFull
        : error == EEXIST                                      ? TFileProblem::Exists
                                                               : TFileProblem::WriteFailed;
}

// A hidden name beside the landing's name: its `start` and a number.
QByteArray HiddenName(const QByteArray& start)
{
    return start + QByteArray::number(static_cast<qulonglong>(std::rand()));
}

} // namespace

TFileLanding::TFileLanding(const QString& fileName, TReplace replace)
    : FFileName(fileName)
    , FReplace(replace)
{
    QString landing = fileName;
    struct stat existing { };
    if (replace == TReplace::Allowed) {
        // Links are followed so that the rename replaces the file they lead to and leaves the
        // links in place; the bound of 128 ends a circle of links.
        for (int links = 0; links < 128 && NameIsLink(landing); ++links)
            landing = LinkTarget(landing);
        FReplacing = ::stat(FileNameBytes(landing).constData(), &existing) == 0;
        // A rename asks for write permission on the folder, not on the file it replaces, so
        // without this test a write-protected file would be replaced.
        if (FReplacing && ::access(FileNameBytes(landing).constData(), W_OK) != 0) {
            Failed(TFileProblem::NoPermission, errno);
            return;
        }
        FMode = existing.st_mode & 07777;
    }
    FTarget = FileNameBytes(landing);
    const QByteArray folder = FileNameBytes(QFileInfo(AbsoluteName(landing)).path());
    // For "/tmp/a.png" and process 42 this is "/tmp/.a.png.42."; the cut to 64 bytes leaves room
    // for the numbers within the file system's limit on a name.
    FHidden = folder + "/." + FileNameBytes(QFileInfo(landing).fileName()).left(64) + '.'
        + QByteArray::number(static_cast<qulonglong>(::getpid())) + '.';
    // Whatever is at the name already, a link to nowhere included, is kept.
    if (replace == TReplace::Never && ::lstat(FTarget.constData(), &existing) == 0) {
        Failed(TFileProblem::Exists, EEXIST);
        return;
    }
    // An unnamed file is named through /proc, where /proc is there.
    static const bool unnamed
        = qEnvironmentVariableIntValue("FUELLFARBE_NO_UNNAMED_FILES") == 0 && ::access("/proc/self/fd", X_OK) == 0;
    // A file that replaces another is unnamed too, until its rename: one
    // whose writing is cut off (the program killed) leaves nothing behind.
    FDescriptor = unnamed ? ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    // Only errors that can mean O_TMPFILE is not supported lead on to a hidden name; a full disk
    // or a forbidden folder would stop that file too.
    if (FDescriptor < 0 && (!unnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100 && FDescriptor < 0; ++attempt) {
            FTemporary = HiddenName(FHidden);
            FDescriptor = ::open(FTemporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (FDescriptor < 0 && errno != EEXIST)
                break;
        }
        // The last name tried was not created here, and Abandon would unlink it.
        if (FDescriptor < 0)
            FTemporary.clear();
    }
    if (FDescriptor < 0)
        Failed(ProblemOf(errno), errno);
}

TFileLanding::~TFileLanding()
{
    Abandon();
}

TFileError TFileLanding::Failed(TFileProblem problem, int error)
{
    FError.Problem = problem;
    FError.FileName = FFileName;
    FError.Detail = QString::fromLocal8Bit(std::strerror(error));
    FError.Writing = true;
    return FError;
}

void TFileLanding::Abandon()
{
    if (FDescriptor >= 0)
        ::close(FDescriptor);
    FDescriptor = -1;
    if (!FTemporary.isEmpty())
        ::unlink(FTemporary.constData());
    FTemporary.clear();
}

bool TFileLanding::WriteAt(std::uint64_t offset, const QByteArray& bytes)
{
    return Put(bytes.constData(), bytes.size(), static_cast<qint64>(offset));
}

bool TFileLanding::Put(const char* data, qsizetype size, qint64 offset)
{
    if (FError)
        return false;
    for (qsizetype at = 0; at < size;) {
        // A write may take fewer bytes than asked: if 60 of 100 bytes at offset 1000 are taken,
        // the next round writes 40 at 1060.
        const auto rest = static_cast<std::size_t>(size - at);
        const ssize_t wrote = offset < 0 ? ::write(FDescriptor, data + at, rest)
                                         : ::pwrite(FDescriptor, data + at, rest, static_cast<off_t>(offset + at));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            const TFileProblem problem = ProblemOf(error);
            Failed(problem == TFileProblem::Exists ? TFileProblem::WriteFailed : problem, error);
            Abandon();
            return false;
        }
        at += wrote;
        FWritten += wrote;
    }
    return true;
}

TFileError TFileLanding::Finish()
{
    if (FError)
        return FError;
    const auto abandoned = [this](int error) {
        const TFileProblem problem = ProblemOf(error);
        Failed(problem == TFileProblem::Exists ? TFileProblem::WriteFailed : problem, error);
        Abandon();
        return FError;
    };
    // The mode given to open is cut by the umask, so the old file's permissions are set
    // explicitly, and before the new file has its name.
    if (FReplacing && ::fchmod(FDescriptor, FMode) != 0)
        return abandoned(errno);
    // Synced before the naming, as a crash could otherwise leave the name on a file whose data
    // never reached the disk.
    int synced = 0;
    do
        synced = ::fsync(FDescriptor);
    while (synced != 0 && errno == EINTR);
    if (synced != 0)
        return abandoned(errno);
    int linked = 0;
    const QByteArray unnamed = "/proc/self/fd/" + QByteArray::number(FDescriptor);
    if (FReplace == TReplace::Allowed) {
        // An unnamed file takes a hidden name only for its rename.
        for (int attempt = 0; attempt < 100 && FTemporary.isEmpty(); ++attempt) {
            FTemporary = HiddenName(FHidden);
            // linkat cannot replace an existing name, hence the hidden name and the rename after
            // it. AT_SYMLINK_FOLLOW is needed because the /proc entry is itself a symbolic link.
            linked = ::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, FTemporary.constData(), AT_SYMLINK_FOLLOW);
            const int linkError = errno;
            if (linked != 0)
                FTemporary.clear(); // another's name, which is not unlinked
            if (linked != 0 && linkError != EEXIST)
                break;
            errno = linkError;
        }
        if (linked == 0)
            linked = ::rename(FTemporary.constData(), FTarget.constData());
    } else if (FTemporary.isEmpty()) {
        linked = ::linkat(AT_FDCWD, unnamed.constData(), AT_FDCWD, FTarget.constData(), AT_SYMLINK_FOLLOW);
    } else {
        // Where the kernel or file system lacks RENAME_NOREPLACE, link keeps the same rule by
        // failing with EEXIST on a taken name; Abandon then removes the hidden name.
        linked = ::renameat2(AT_FDCWD, FTemporary.constData(), AT_FDCWD, FTarget.constData(), RENAME_NOREPLACE);
        if (linked != 0 && (errno == EINVAL || errno == ENOSYS))
            linked = ::link(FTemporary.constData(), FTarget.constData());
    }
    // Saved first, because the close and unlink in Abandon can change errno.
    const int linkError = errno;
    Abandon(); // the hidden name is gone already where it was renamed
    if (linked != 0)
        return Failed(ProblemOf(linkError), linkError);
    return {};
}
