#pragma once

#include <QByteArray>
#include <QString>

namespace run {

// A file name on Linux is bytes, not text. These carry a name from argv to
// open() without loss: bytes that are not UTF-8 become the lone surrogates
// U+DC80..U+DCFF (as Python's "surrogateescape" does), which no valid text
// holds, and turn back into the same bytes. Qt's own QFile::encodeName would
// put U+FFFD in their place and open another file, or none.
QString DecodeName(const QByteArray& bytes);
QByteArray EncodeName(const QString& name);
// Whether Qt's own file functions reach the file this name means.
bool QtCanOpen(const QString& name);
// The name for a line on the terminal or a report: each byte that is not
// text as \xNN.
QString ShowName(const QString& name);

} // namespace run
