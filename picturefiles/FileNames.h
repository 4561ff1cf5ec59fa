#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUrl>

// File names as the program carries them. The system takes any bytes but
// '/' and NUL in a name; Qt turns a name that is no UTF-8 into a QString
// with U+FFFD in it, and that string names another file. Here each byte of
// a name that is not part of a well-formed UTF-8 sequence becomes the lone
// surrogate U+DC00 + byte (U+DC80 to U+DCFF), which no UTF-8 decodes to,
// and comes back as that byte, so that every name the system takes reaches
// the same file again. A UTF-8 name is its characters, as Qt makes them
// (but for a byte-order mark at its start, which Qt drops and which is
// kept here).
//
// Such a name is handed to Qt only for what Qt does with the string alone
// (QFileInfo's fileName(), suffix(), path(); QDir::cleanPath). What asks the
// system goes through the name's bytes: the functions below, and open(2)
// with FileNameBytes.

// The name a name's bytes (argv, a folder's listing, readlink) stand for.
QString FileNameFromBytes(QByteArrayView bytes);

// The bytes of a name made by FileNameFromBytes, or of any QString: a
// surrogate that stands alone and no escaped byte is written as U+FFFD.
QByteArray FileNameBytes(QStringView name);

// Whether the name holds bytes that are no UTF-8, which Qt's own file
// classes would not reach.
bool HasEscapedBytes(QStringView name);

// A name, or a message with names in it, as it is shown: each byte that is
// no UTF-8 as U+FFFD, the character that stands for what cannot be read.
// Every message that names a file shows it so, in the window and on the
// terminal alike.
QString ShownName(QStringView text);

// The name of the local file a URL names (a drop's "file:///lat%E9n.png"),
// its percent-encoded bytes taken as they are; empty for any other URL.
// Qt's own toLocalFile() puts U+FFFD in place of bytes that are no UTF-8.
QString FileNameFromUrl(const QUrl& url);

// QFileInfo's questions, asked of the system through the name's bytes.
// Whether something is there, a link followed (a link to nowhere is not).
bool NameExists(const QString& name);
// Whether a symbolic link stands at the name.
bool NameIsLink(const QString& name);
// Whether a folder is there, a link followed.
bool NameIsFolder(const QString& name);
// The absolute, cleaned name of what a link at `name` points to; empty
// where no link is there.
QString LinkTarget(const QString& name);
// The name made absolute against the current folder, and cleaned.
QString AbsoluteName(const QString& name);
// The absolute name of the file or folder there, every link followed;
// empty where nothing is there.
QString CanonicalName(const QString& name);
