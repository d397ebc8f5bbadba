#include "palimor/Digest.h"

#include <openssl/evp.h>

#include <new>

namespace palimor::Digest {

struct Sha256Stream::Context {
    EVP_MD_CTX* ctx = nullptr;
};

namespace {
// The implementation looked up once: a lookup by every digest takes a lock shared by all the
// threads that hash entries at once, and they hash thousands.
const EVP_MD* sha256Implementation()
{
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

void begin(EVP_MD_CTX* ctx)
{
    if (EVP_DigestInit_ex(ctx, sha256Implementation(), nullptr) != 1)
        throw std::bad_alloc();
}
} // namespace

Sha256Stream::Sha256Stream()
    : d(std::make_unique<Context>())
{
    d->ctx = EVP_MD_CTX_new();
    if (!d->ctx)
        throw std::bad_alloc();
    begin(d->ctx);
}

Sha256Stream::~Sha256Stream()
{
    EVP_MD_CTX_free(d->ctx);
}

void Sha256Stream::update(const char* bytes, qsizetype length)
{
    if (length > 0)
        EVP_DigestUpdate(d->ctx, bytes, static_cast<size_t>(length));
}

QString Sha256Stream::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(d->ctx, digest, &length);
    begin(d->ctx);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

QString sha256(const QByteArray& data)
{
    Sha256Stream stream;
    stream.update(data.constData(), data.size());
    return stream.finish();
}

} // namespace palimor::Digest
