// File names as the file system has them. A Linux name is a string of bytes that need not be
// valid UTF-8; decoding it the usual way replaces the bad bytes, and the name can then no
// longer be opened. Such names are carried in QString with each undecodable byte kept as a lone
// low surrogate (U+DC80 .. U+DCFF, the "surrogate escape" convention), so the name survives the
// trip through signals, the score table and back to the file system.
#pragma once

#include <QByteArray>
#include <QString>

// The name of a folder entry from its bytes: the usual decoding when it gives the bytes back,
// else UTF-8 with every undecodable byte escaped.
QString name_from_native(const QByteArray& bytes);

// The bytes to hand the system for a path or name made of such names (the inverse of
// name_from_native; the usual QFile::encodeName for every text without escapes).
QByteArray native_bytes(const QString& path);

// The text to show the user: escaped bytes become the replacement character U+FFFD.
QString display_name(const QString& name);
