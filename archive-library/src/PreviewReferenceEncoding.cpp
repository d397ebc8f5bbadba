// The preview reference as bytes: the binary property list it is stored as, written and read
// back with libplist. Nothing here touches a file.

#include "palimor/ApercuFinder.h"

#include <plist/plist.h>

#include <memory>
#include <type_traits>

namespace palimor::ApercuFinder {

namespace {

bool isPlistOfType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// The property list's strings are written, and read back by the parser, as NUL-terminated
// text: a NUL inside cuts the string there, and an entry path cut short names another entry.
bool holdsNul(QByteArrayView text)
{
    return text.contains('\0');
}

quint64 bigEndian(const uchar* bytes, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Whether any string object of a binary property list holds a NUL character, as stored: the
// parser hands such a string over cut at the NUL, as though it were another, shorter one.
// Walks the offset table of a list the parser has already read whole; anything out of bounds
// counts as holding one.
bool storesStringWithNul(const QByteArray& list)
{
    const auto* bytes = reinterpret_cast<const uchar*>(list.constData());
    const quint64 size = quint64(list.size());
    const uchar* trailer = bytes + size - 32;
    const int offsetWidth = trailer[6];
    const quint64 objects = bigEndian(trailer + 8, 8);
    const quint64 table = bigEndian(trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || table > size - 32 || objects > (size - 32 - table) / quint64(offsetWidth))
        return true;
    for (quint64 i = 0; i < objects; ++i) {
        const quint64 at = bigEndian(bytes + table + i * quint64(offsetWidth), offsetWidth);
        if (at >= table)
            return true;
        const int kind = bytes[at] >> 4;
        if (kind != 0x5 && kind != 0x6) // ASCII and UTF-16 strings
            continue;
        quint64 count = bytes[at] & 0x0f;
        quint64 start = at + 1;
        if (count == 0x0f) {
            // The length follows as an integer object of 1, 2, 4 or 8 bytes.
            if (start >= table || (bytes[start] >> 4) != 0x1 || (bytes[start] & 0x0f) > 3)
                return true;
            const int width = 1 << (bytes[start] & 0x0f);
            if (start + 1 + quint64(width) > table)
                return true;
            count = bigEndian(bytes + start + 1, width);
            start += 1 + quint64(width);
        }
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (count > (table - start) / unit)
            return true;
        for (quint64 c = 0; c < count; ++c) {
            const uchar* character = bytes + start + c * unit;
            if (character[0] == 0 && (unit == 1 || character[1] == 0))
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<QByteArray> encodeReference(const Reference& reference)
{
    if (reference.version < 0)
        return std::nullopt;
    PlistPtr dict(plist_new_dict());
    if (!dict)
        return std::nullopt;
    const QByteArray vignette = reference.vignette.toUtf8();
    const QByteArray fond = reference.fond.toUtf8();
    if (holdsNul(vignette) || holdsNul(fond))
        return std::nullopt;
    plist_dict_set_item(dict.get(), "version", plist_new_uint(uint64_t(reference.version)));
    plist_dict_set_item(dict.get(), "vignette", plist_new_string(vignette.constData()));
    plist_dict_set_item(dict.get(), "fond", plist_new_string(fond.constData()));
    plist_dict_set_item(dict.get(), "rendu",
                        plist_new_data(reference.rendu.constData(), uint64_t(reference.rendu.size())));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    if (!bytes)
        return std::nullopt;
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<Reference> decodeReference(const QByteArray& bytes)
{
    // Header "bplist00" and the 32-byte trailer at least; the parser is never handed anything
    // that cannot be a binary property list, nor more than it can count.
    constexpr qsizetype headerAndTrailer = 8 + 32;
    if (bytes.size() < headerAndTrailer || bytes.size() > maxAttributeSize
        || !bytes.startsWith("bplist00"))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    PlistPtr root(raw);
    // A reference whose strings could not be read or written whole is none.
    if (!isPlistOfType(root.get(), PLIST_DICT) || storesStringWithNul(bytes))
        return std::nullopt;

    plist_t version = plist_dict_get_item(root.get(), "version");
    plist_t vignette = plist_dict_get_item(root.get(), "vignette");
    plist_t fond = plist_dict_get_item(root.get(), "fond");
    plist_t rendu = plist_dict_get_item(root.get(), "rendu");
    if (!isPlistOfType(version, PLIST_UINT) || !isPlistOfType(vignette, PLIST_STRING)
        || !isPlistOfType(fond, PLIST_STRING) || !isPlistOfType(rendu, PLIST_DATA))
        return std::nullopt;

    uint64_t number = 0;
    plist_get_uint_val(version, &number);
    if (number != 1)
        return std::nullopt;

    // Strings and data are read in place with their lengths.
    uint64_t length = 0;
    Reference reference;
    reference.version = 1;
    const char* text = plist_get_string_ptr(vignette, &length);
    if (!text)
        return std::nullopt;
    reference.vignette = QString::fromUtf8(text, qsizetype(length));
    text = plist_get_string_ptr(fond, &length);
    if (!text)
        return std::nullopt;
    reference.fond = QString::fromUtf8(text, qsizetype(length));
    length = 0;
    const char* data = plist_get_data_ptr(rendu, &length);
    if (data && length > 0)
        reference.rendu = QByteArray(data, qsizetype(length));
    return reference;
}

} // namespace palimor::ApercuFinder
