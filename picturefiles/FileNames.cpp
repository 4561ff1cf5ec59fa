/*
 * Converts file names between the system's bytes and QString without losing bytes that are not
 * UTF-8, and asks the system about names on that basis. Such a byte is held in the string as a
 * lone low surrogate, which well-formed text does not contain, so FileNameFromBytes followed by
 * FileNameBytes gives back the same bytes. Names go to the system through FileNameBytes, and link
 * targets and paths it returns come back through FileNameFromBytes. ShownName is for display,
 * since its result cannot be turned back.
 */
#include "picturefiles/FileNames.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

// Qt's converters, and the C library's, put U+FFFD or an error in place of
// a byte that is no UTF-8; none keeps the byte, so the two directions are
// written here.

namespace {

// Byte 0xFF becomes 0xDC80 + 0xFF - 0x80 = 0xDCFF, so bytes 0x80 to 0xFF fill 0xDC80 to 0xDCFF.
constexpr char16_t FirstEscape = 0xDC80; // the escape of byte 0x80; byte b is FirstEscape + b - 0x80

bool IsEscape(char16_t unit)
{
    return unit >= FirstEscape && unit <= FirstEscape + 0x7F;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 where the byte
// there starts none: the ranges of the Unicode standard's table of
// well-formed sequences, which refuse overlong forms, surrogates and code
// points past U+10FFFF.
qsizetype SequenceAt(QByteArrayView bytes, qsizetype at)
{
    const auto byte = [&](qsizetype offset) {
        // Past the end reads as 0, which is no continuation byte, so a sequence cut off by the end
        // is refused.
        return at + offset < bytes.size() ? static_cast<unsigned char>(bytes[at + offset]) : 0u;
    };
    const unsigned first = byte(0);
    const auto follows = [&](qsizetype offset, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned next = byte(offset);
        return next >= low && next <= high;
    };
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF)
        return follows(1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        // After E0 a byte below A0 would be overlong, and after ED one above 9F would make a
        // surrogate. Refusing ED B2 80 matters for the way back: read as U+DC80 it would pass for
        // an escape and return as one byte instead of three.
        const bool second = first == 0xE0 ? follows(1, 0xA0) : first == 0xED ? follows(1, 0x80, 0x9F) : follows(1);
        return second && follows(2) ? 3 : 0;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        const bool second = first == 0xF0 ? follows(1, 0x90) : first == 0xF4 ? follows(1, 0x80, 0x8F) : follows(1);
        return second && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// U+00FC takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x3C = 0xBC.
void AppendUtf8(QByteArray& bytes, char32_t code)
{
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | code >> 6);
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | code >> 12);
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | code >> 18);
        bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool StatusOf(const QString& name, struct stat& status, bool followLink)
{
    const QByteArray bytes = FileNameBytes(name);
    if (bytes.isEmpty())
        return false;
    return (followLink ? ::stat(bytes.constData(), &status) : ::lstat(bytes.constData(), &status)) == 0;
}

} // namespace

QString FileNameFromBytes(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = SequenceAt(bytes, at);
        if (length == 0) {
            // Just this one byte is escaped and the search starts anew at the next, so a good
            // sequence after a bad byte is kept.
            name += QChar(static_cast<char16_t>(FirstEscape + static_cast<unsigned char>(bytes[at]) - 0x80));
            ++at;
            continue;
        }
        // Decoded here, not by Qt: its decoder drops a byte-order mark at
        // the start, which a name may well begin with.
        const auto lead = static_cast<unsigned char>(bytes[at]);
        // The lead byte's length marks are masked off, and each byte after it adds six bits: E2 82
        // AC gives 2, then 0x82, then 0x20AC.
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (qsizetype next = 1; next < length; ++next)
            code = code << 6 | (static_cast<unsigned char>(bytes[at + next]) & 0x3F);
        name += QChar::fromUcs4(code);
        at += length;
    }
    return name;
}

QByteArray FileNameBytes(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name[at].unicode();
        // Pairs are tested first because a low half can lie in the escape range: U+1F480 is D83D
        // DC80, whose second unit alone would become the byte 0x80.
        if (QChar::isHighSurrogate(unit) && at + 1 < name.size() && QChar::isLowSurrogate(name[at + 1].unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, name[at + 1].unicode()));
            ++at;
        } else if (IsEscape(unit)) {
            bytes += static_cast<char>(unit - FirstEscape + 0x80);
        } else if (QChar::isSurrogate(unit)) {
            // A surrogate that is neither paired nor an escape stands for no byte, so it is
            // written as U+FFFD.
            AppendUtf8(bytes, QChar::ReplacementCharacter);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

bool HasEscapedBytes(QStringView name)
{
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name[at].unicode();
        if (QChar::isHighSurrogate(unit) && at + 1 < name.size() && QChar::isLowSurrogate(name[at + 1].unicode()))
            ++at;
        else if (IsEscape(unit))
            return true;
    }
    return false;
}

QString ShownName(QStringView text)
{
    QString shown = text.toString();
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const char16_t unit = shown[at].unicode();
        if (QChar::isHighSurrogate(unit) && at + 1 < shown.size() && QChar::isLowSurrogate(shown[at + 1].unicode()))
            ++at;
        else if (IsEscape(unit))
            shown[at] = QChar::ReplacementCharacter;
    }
    return shown;
}

QString FileNameFromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // A file on another host is left as Qt names it ("//host/..."), which
    // no file here answers to.
    if (!url.host().isEmpty())
        return url.toLocalFile();
    // The fully encoded path is ASCII, so toLatin1 loses nothing, and decoding the percent signs
    // yields the raw bytes: %FF ends as U+DCFF.
    return FileNameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

bool NameExists(const QString& name)
{
    struct stat status { };
    return StatusOf(name, status, true);
}

bool NameIsLink(const QString& name)
{
    struct stat status { };
    return StatusOf(name, status, false) && S_ISLNK(status.st_mode);
}

bool NameIsFolder(const QString& name)
{
    struct stat status { };
    return StatusOf(name, status, true) && S_ISDIR(status.st_mode);
}

QString LinkTarget(const QString& name)
{
    const QByteArray bytes = FileNameBytes(name);
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(bytes.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (length < 0)
            return {};
        // readlink cuts a long target without notice, so a full buffer may hold only part of it
        // and the call is repeated with twice the room.
        if (length < target.size()) {
            target.truncate(length);
            break;
        }
        target.resize(target.size() * 2);
    }
    const QString pointed = FileNameFromBytes(target);
    if (pointed.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(pointed);
    const QString link = AbsoluteName(name);
    // A relative target counts from the link's folder: "/a/b/l" pointing to "../c" gives "/a/c".
    return QDir::cleanPath(link.left(link.lastIndexOf(QLatin1Char('/')) + 1) + pointed);
}

QString AbsoluteName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(name);
    QByteArray folder(4096, Qt::Uninitialized);
    // getcwd is asked directly to keep bytes that are not UTF-8; ERANGE means the buffer was too
    // small.
    while (!::getcwd(folder.data(), static_cast<std::size_t>(folder.size()))) {
        if (errno != ERANGE)
            return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + name);
        folder.resize(folder.size() * 2);
    }
    folder.truncate(static_cast<qsizetype>(qstrlen(folder.constData())));
    return QDir::cleanPath(FileNameFromBytes(folder) + QLatin1Char('/') + name);
}

QString CanonicalName(const QString& name)
{
    const QByteArray bytes = FileNameBytes(name);
    if (bytes.isEmpty())
        return {};
    // Given a null buffer, realpath allocates the result, which is why it is freed below. It
    // fails, and the name returned is empty, where a part of the path does not exist.
    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved)
        return {};
    const QString canonical = FileNameFromBytes(QByteArrayView(resolved));
    std::free(resolved);
    return canonical;
}
