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
    if (!isPlistOfType(root.get(), PLIST_DICT))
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

    // Strings and data are read in place with their lengths: a string may hold a NUL, which
    // the copying accessors of the parser do not survive.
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
