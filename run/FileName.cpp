/*
 * Converts file names between raw bytes and QString, for names that need not be valid UTF-8.
 * DecodeName turns valid sequences into text and each other byte into one code unit from U+DC80 to
 * U+DCFF; EncodeName writes a unit in that range as a single byte and the rest as UTF-8. ShowName
 * is for messages only, as its \x form is not read back.
 */
#include "run/FileName.h"

#include <QStringDecoder>

namespace run {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The range starts at 0x80 because validSequence accepts every lower byte by itself.
bool isEscape(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at p, or 0 when there is none.
int validSequence(const unsigned char* p, qsizetype left) {
    const unsigned char c = p[0];
    int length = 0;
    char32_t least = 0;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, least = 0x10000;
    else
        return 0;
    // A lone 0xE9 at the end of a name announces three bytes, fails here and becomes U+DCE9.
    if (left < length)
        return 0;
    // Keeps the lead byte's payload bits: five, four or three for lengths 2, 3 and 4. C3 A9 gives
    // 3 << 6 | 0x29 = 0xE9.
    char32_t code = c & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are not text.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString DecodeName(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int n = validSequence(p + i, bytes.size() - i);
        if (n == 0) {
            name.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        name.append(QString::fromUtf8(bytes.constData() + i, n));
        i += n;
    }
    return name;
}

QByteArray EncodeName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype from = 0;
    // The index runs one past the end so that the text after the last escape is written too.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isEscape(name.at(i).unicode()))
            continue;
        bytes.append(QStringView(name).mid(from, i - from).toUtf8());
        if (i < name.size())
            bytes.append(char(name.at(i).unicode() - kEscapeBase));
        from = i + 1;
    }
    return bytes;
}

bool QtCanOpen(const QString& name) {
    for (const QChar c : name)
        if (isEscape(c.unicode()))
            return false;
    return true;
}

QString ShowName(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        if (isEscape(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(int(c.unicode() - kEscapeBase), 2, 16,
                                                 QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace run
