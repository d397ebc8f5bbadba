// The preview reference: its encoding, its extended attribute, and the page and pixel tests
// that decide whether a background is the one a stored preview shows.

#include "ApercuSupport.h"
#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"
#include "palimor/FileServices.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <plist/plist.h>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace palimor;
using ApercuSupport::colourBytes;
using ApercuSupport::filesystemHasUserAttributes;
namespace Apercu = palimor::ApercuFinder;
using PdfFixtures::Fill;
using PdfFixtures::Page;

namespace {

// Every field holds something non-trivial: a 64-character vignette, a fond path with non-ASCII
// characters, and a rendu of sixteen bytes that begin like a PNG file and include NUL bytes.
ApercuFinder::Reference sampleReference()
{
    ApercuFinder::Reference reference;
    reference.version = 1;
    reference.vignette = QString(64, QLatin1Char('a'));
    reference.fond = QStringLiteral("attachments/Fond \u00e9t\u00e9 \u2014 1.pdf");
    reference.rendu = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    return reference;
}

// A property list built node by node; `build` fills the top object.
QByteArray binaryPlist(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    // plist_to_bin allocates the output, which is copied into the QByteArray and released with its
    // matching free; the root node is freed as well, so callers hand over ownership of root.
    plist_to_bin(root, &bytes, &length);
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return result;
}

// The sample reference as a dictionary, with one key changed: `replacement` null removes it.
QByteArray referenceWith(const char* key, plist_t replacement)
{
    const ApercuFinder::Reference sample = sampleReference();
    plist_t dict = plist_new_dict();
    // version is an unsigned integer node, rendu a data node and the other two strings, the shapes
    // that the valid rows show decodeReference accepting.
    plist_dict_set_item(dict, "version", plist_new_uint(1));
    plist_dict_set_item(dict, "vignette", plist_new_string(sample.vignette.toUtf8().constData()));
    plist_dict_set_item(dict, "fond", plist_new_string(sample.fond.toUtf8().constData()));
    plist_dict_set_item(dict, "rendu", plist_new_data(sample.rendu.constData(), uint64_t(sample.rendu.size())));
    // Removing first and then setting replaces a key; for a key not already present, such as
    // "autre", the removal does nothing and the key is added as an extra one.
    if (key) {
        plist_dict_remove_item(dict, key);
        if (replacement)
            plist_dict_set_item(dict, key, replacement);
    }
    return binaryPlist(dict);
}

// The sample reference with `key` set to a string holding a NUL where `text` has an "@"
// (libplist writes strings only up to a NUL, so the character goes in afterwards, in the
// string's stored form: ASCII, or UTF-16 big-endian for other text).
QByteArray referenceWithNul(const char* key, const QString& text)
{
    QByteArray value = referenceWith(key, plist_new_string(text.toUtf8().constData()));
    // All-ASCII text is stored one byte per character, otherwise every character takes two bytes,
    // high byte first: "é" becomes 0x00 0xE9 and "@" becomes 0x00 0x40.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    QByteArray stored;
    for (const QChar c : text) {
        if (!ascii)
            stored += char(c.unicode() >> 8);
        stored += char(c.unicode() & 0xff);
    }
    // The text is found in the encoded bytes by its stored form and its "@" swapped for a NUL
    // byte; the length stays the same, so no offset in the property list moves.
    QByteArray withNul = stored;
    withNul.replace('@', '\0');
    return value.replace(stored, withNul);
}

// The trailer of a binary property list: the last 32 bytes.
QByteArray withTrailerByte(QByteArray bytes, int fromEnd, char value)
{
    // fromEnd counts back from the end, 1 being the last byte, so 26 is byte 6 of the 32-byte
    // trailer.
    bytes[bytes.size() - fromEnd] = value;
    return bytes;
}

// Buffers of `count` pixels of one colour (fourth byte 0).
QByteArray pixels(int count, QRgb colour)
{
    // Four bytes per pixel in red, green, blue, zero order, the layout pixelBytesLayout checks
    // pixelBytes producing.
    QByteArray buffer;
    for (int i = 0; i < count; ++i) {
        buffer.append(char(qRed(colour)));
        buffer.append(char(qGreen(colour)));
        buffer.append(char(qBlue(colour)));
        buffer.append('\0');
    }
    return buffer;
}

} // namespace

// All tests share one temporary folder for the whole run; files left by newFile stay there until
// the folder is removed with the test object.
class TestApercu : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set in initTestCase; attribute tests are skipped, or stop after their in-memory checks, when
    // the test folder's filesystem has no user extended attributes.
    bool m_userAttributes = false;

    // Creates a small regular file in the test folder; a failure to create it aborts the whole run
    // rather than one test.
    QString newFile(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot create a test file");
        file.write("content");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_userAttributes = filesystemHasUserAttributes(m_dir.path());
        // Large values overflow into the user's cache: keep that inside the test's folder.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
    }

    void attributeName()
    {
        QCOMPARE(Apercu::nomAttribut(), QStringLiteral("user.com.tarnwick.Palimor.apercu"));
    }

    // Encoding

    void referenceRoundTrip()
    {
        const ApercuFinder::Reference reference = sampleReference();
        const std::optional<QByteArray> encoded = Apercu::encodeReference(reference);
        QVERIFY(encoded);
        // "bplist00" is the magic of a binary property list.
        QVERIFY(encoded->startsWith("bplist00"));
        const std::optional<ApercuFinder::Reference> decoded = Apercu::decodeReference(*encoded);
        QVERIFY(decoded);
        QCOMPARE(*decoded, reference);

        // The value is the dictionary of exactly the four keys, read back by any reader.
        plist_t root = nullptr;
        // Read back with libplist alone: the top node must be a dictionary of exactly four
        // entries, so nothing beyond version, vignette, fond and rendu is written.
        plist_from_bin(encoded->constData(), uint32_t(encoded->size()), &root);
        QVERIFY(root);
        QCOMPARE(plist_get_node_type(root), PLIST_DICT);
        QCOMPARE(plist_dict_get_size(root), 4u);
        plist_free(root);
    }

    void malformedValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");

        // valid is encoded once and then damaged in the rows below; the dereference relies on the
        // sample reference encoding.
        const QByteArray valid = *Apercu::encodeReference(sampleReference());
        QTest::newRow("valid") << valid << true;
        // An unknown extra key beside the four still decodes.
        QTest::newRow("extra key kept apart")
            << referenceWith("autre", plist_new_string("x")) << true;

        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("magic only") << QByteArray("bplist00") << false;
        QTest::newRow("text") << QByteArray("version=1;vignette=abc") << false;
        QTest::newRow("PNG bytes") << sampleReference().rendu << false;
        // Only the magic's last characters differ; the body after it is the valid one.
        QTest::newRow("other magic") << QByteArray("bplist01") + valid.mid(8) << false;
        QTest::newRow("truncated by one") << valid.left(valid.size() - 1) << false;
        // Dropping the last 32 bytes removes the whole trailer that locates the offset table.
        QTest::newRow("trailer cut off") << valid.left(valid.size() - 32) << false;
        // 200 zero bytes after the magic leave a trailer that records zero-sized offsets and
        // references.
        QByteArray zeros(200, '\0');
        zeros.replace(0, 8, "bplist00");
        QTest::newRow("zeros after magic") << zeros << false;
        QTest::newRow("offset size 0") << withTrailerByte(valid, 26, 0) << false;
        QTest::newRow("offset size 9") << withTrailerByte(valid, 26, 9) << false;
        QTest::newRow("reference size 0") << withTrailerByte(valid, 25, 0) << false;
        // fromEnd 24 is the highest byte of the eight-byte object count, so 0x7f makes the count
        // enormous.
        QTest::newRow("object count huge") << withTrailerByte(valid, 24, char(0x7f)) << false;
        // fromEnd 9 is the lowest byte of the top object's index, which becomes 127, far more than
        // the objects a four-key dictionary needs.
        QTest::newRow("top object out of range") << withTrailerByte(valid, 9, char(0x7f)) << false;
        // fromEnd 3 is the third-lowest byte of the offset table's position, so 0x7f moves the
        // table more than eight million bytes past the end of the value.
        QTest::newRow("offset table past end") << withTrailerByte(valid, 3, char(0x7f)) << false;

        // The same dictionary as an XML property list is refused: only the binary form decodes.
        char* xml = nullptr;
        uint32_t xmlLength = 0;
        plist_t dict = nullptr;
        plist_from_bin(valid.constData(), uint32_t(valid.size()), &dict);
        plist_to_xml(dict, &xml, &xmlLength);
        QTest::newRow("XML property list") << QByteArray(xml, xmlLength) << false;
        plist_to_xml_free(xml);
        plist_free(dict);

        // A valid property list whose top object is an array, a string or a dictionary without the
        // four keys still fails.
        plist_t array = plist_new_array();
        plist_array_append_item(array, plist_new_uint(1));
        QTest::newRow("array on top") << binaryPlist(array) << false;
        QTest::newRow("string on top") << binaryPlist(plist_new_string("bplist00")) << false;
        QTest::newRow("empty dictionary") << binaryPlist(plist_new_dict()) << false;

        // Every key must be present with its own type, and version must be exactly 1: neither 0, 2
        // nor 1 held as text, real or boolean decodes.
        QTest::newRow("no version") << referenceWith("version", nullptr) << false;
        QTest::newRow("no vignette") << referenceWith("vignette", nullptr) << false;
        QTest::newRow("no fond") << referenceWith("fond", nullptr) << false;
        QTest::newRow("no rendu") << referenceWith("rendu", nullptr) << false;
        QTest::newRow("version 2") << referenceWith("version", plist_new_uint(2)) << false;
        QTest::newRow("version 0") << referenceWith("version", plist_new_uint(0)) << false;
        QTest::newRow("version as text") << referenceWith("version", plist_new_string("1")) << false;
        QTest::newRow("version as real") << referenceWith("version", plist_new_real(1.0)) << false;
        QTest::newRow("version as boolean") << referenceWith("version", plist_new_bool(1)) << false;
        QTest::newRow("vignette as data") << referenceWith("vignette", plist_new_data("ab", 2)) << false;
        QTest::newRow("fond as integer") << referenceWith("fond", plist_new_uint(3)) << false;
        QTest::newRow("fond as array") << referenceWith("fond", plist_new_array()) << false;
        QTest::newRow("rendu as text") << referenceWith("rendu", plist_new_string("png")) << false;
        QTest::newRow("rendu as dictionary") << referenceWith("rendu", plist_new_dict()) << false;
        // Written again, such a string would end at its NUL: another entry, another digest.
        QTest::newRow("fond holding a NUL") << referenceWithNul("fond", "attachments/X@Y") << false;
        // The NUL is the last character of the string.
        QTest::newRow("fond ending with a NUL") << referenceWithNul("fond", "attachments/X@") << false;
        // Non-ASCII text is stored in two-byte characters, so the NUL here is two zero bytes.
        QTest::newRow("fond holding a NUL, not ASCII")
            << referenceWithNul("fond", QStringLiteral("attachments/\u00e9t\u00e9@Y")) << false;
        // A 64-character vignette with the NUL at index 32.
        QTest::newRow("vignette holding a NUL")
            << referenceWithNul("vignette", QString(32, QLatin1Char('a')) + '@' + QString(31, QLatin1Char('a'))) << false;
    }

    // A reference that could not be written whole is not written at all.
    void referenceHoldingANulNotEncoded_data()
    {
        QTest::addColumn<QString>("vignette");
        QTest::addColumn<QString>("fond");
        const QString digest(64, QLatin1Char('a'));
        // The vignette row keeps the length at 64 with the NUL as its last character.
        QTest::newRow("fond") << digest << QStringLiteral("attachments/X") + QChar(0) + QStringLiteral("Y");
        QTest::newRow("vignette") << digest.left(63) + QChar(0) << QStringLiteral("attachments/X");
    }
    void referenceHoldingANulNotEncoded()
    {
        QFETCH(QString, vignette);
        QFETCH(QString, fond);
        ApercuFinder::Reference reference = sampleReference();
        reference.vignette = vignette;
        reference.fond = fond;
        QVERIFY(!Apercu::encodeReference(reference));
    }

    void malformedValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        // decodeReference is checked on its own first, then, where user attributes work, the same
        // bytes go through a file's attribute.
        QCOMPARE(Apercu::decodeReference(value).has_value(), decodes);

        // The same value met in a document's attribute.
        if (!m_userAttributes || value.isEmpty())
            return;
        // An empty value is left out here because writing one clears the attribute, as
        // attributeReadBack shows.
        const QString file = newFile(QStringLiteral("malformed"));
        // writeAttribute stores the bytes as given, whether or not they decode; readReference must
        // then agree with decodeReference.
        QVERIFY(Apercu::writeAttribute(file, value));
        QCOMPARE(Apercu::readAttribute(file), std::optional<QByteArray>(value));
        QCOMPARE(Apercu::readReference(file).has_value(), decodes);
        QVERIFY(!Apercu::validReference(file)); // not a document: no preview to match
        QFile::remove(file);
    }

    void damagedValuesNeverCrash()
    {
        const QByteArray valid = *Apercu::encodeReference(sampleReference());
        // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
        QRandomGenerator random(20240517);
        // 20000 rounds, each changing one to four random bytes and, one time in four, also cutting
        // the value to a random length from 0 to one byte short.
        for (int round = 0; round < 20000; ++round) {
            QByteArray damaged = valid;
            const int changes = 1 + int(random.bounded(4));
            for (int i = 0; i < changes; ++i)
                damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
            if (random.bounded(4) == 0)
                damaged.truncate(random.bounded(int(damaged.size())));
            // Any answer will do, as long as a decoded one has the right shape.
            if (const auto decoded = Apercu::decodeReference(damaged))
                QCOMPARE(decoded->version, qint64(1));
        }
    }

    void oversizedValue()
    {
        ApercuFinder::Reference reference = sampleReference();
        // A rendu of maxAttributeSize bytes alone makes the encoding exceed the limit: encoding
        // still succeeds, decoding refuses.
        reference.rendu = QByteArray(Apercu::maxAttributeSize, 'p');
        const std::optional<QByteArray> encoded = Apercu::encodeReference(reference);
        QVERIFY(encoded);
        QVERIFY(encoded->size() > Apercu::maxAttributeSize);
        QVERIFY(!Apercu::decodeReference(*encoded));

        // 1000 bytes shorter, the rendu with its keys and property-list overhead fits under the
        // limit and decodes again.
        reference.rendu.truncate(Apercu::maxAttributeSize - 1000);
        const std::optional<QByteArray> fits = Apercu::encodeReference(reference);
        QVERIFY(fits && fits->size() <= Apercu::maxAttributeSize);
        QVERIFY(Apercu::decodeReference(*fits));
    }

    // Attribute

    void attributeReadBack()
    {
        if (!m_userAttributes)
            QSKIP("the test folder's filesystem has no user extended attributes");
        const QString file = newFile(QStringLiteral("attribute"));
        // A fresh file has no attribute, which reads as nothing rather than an empty value.
        QVERIFY(!Apercu::readAttribute(file));

        const QByteArray value = *Apercu::encodeReference(sampleReference());
        QVERIFY(Apercu::writeAttribute(file, value));
        QCOMPARE(Apercu::readAttribute(file), std::optional<QByteArray>(value));
        QCOMPARE(Apercu::readReference(file), std::optional<ApercuFinder::Reference>(sampleReference()));
        // Writing again replaces the value; the new bytes need not decode.
        QVERIFY(Apercu::writeAttribute(file, "bplist00 replaced"));
        QCOMPARE(Apercu::readAttribute(file), std::optional<QByteArray>("bplist00 replaced"));

        // Stored under the shared name, readable by any other process, through links too.
        char raw[64] = {};
        const QByteArray name = Apercu::nomAttribut().toUtf8();
        // getxattr under the raw name returns 17, the length of "bplist00 replaced", so the value
        // is stored directly under nomAttribut.
        QCOMPARE(::getxattr(QFile::encodeName(file).constData(), name.constData(), raw, sizeof raw),
                 ssize_t(17));
        const QString link = m_dir.filePath(QStringLiteral("attribute-link"));
        // Read through a symbolic link, the attribute is the target's.
        QVERIFY(QFile::link(file, link));
        QCOMPARE(Apercu::readAttribute(link), std::optional<QByteArray>("bplist00 replaced"));

        // An empty value is no value.
        QVERIFY(Apercu::writeAttribute(file, QByteArray()));
        QVERIFY(!Apercu::readAttribute(file));
        QVERIFY(!Apercu::readReference(file));
    }

    // A reference larger than the filesystem keeps in one attribute (ext4: about 4 KB) still
    // reads back whole, and only bytes that match their recorded digest are ever returned.
    void largeAttributeReadBack()
    {
        if (!m_userAttributes)
            QSKIP("the test folder's filesystem has no user extended attributes");
        ApercuFinder::Reference reference = sampleReference();
        QRandomGenerator random(7);
        // 300 KB of random bytes, far above what one ext4 attribute holds, sends the value into
        // the overflow cache checked below.
        reference.rendu = QByteArray(300 * 1024, Qt::Uninitialized);
        for (char& c : reference.rendu)
            c = char(random.bounded(256));
        const QByteArray value = *Apercu::encodeReference(reference);

        const QString file = newFile(QStringLiteral("large"));
        QVERIFY(Apercu::writeAttribute(file, value));
        QCOMPARE(Apercu::readAttribute(file), std::optional<QByteArray>(value));
        // The random rendu must come back byte for byte.
        QCOMPARE(Apercu::readReference(file), std::optional<ApercuFinder::Reference>(reference));

        // The attribute follows the file through a rename, as in the replacement's swap.
        const QString moved = m_dir.filePath(QStringLiteral("large-moved"));
        // rename keeps the same inode, and with it the attribute that points into the cache.
        QVERIFY(QFile::rename(file, moved));
        QCOMPARE(Apercu::readAttribute(moved), std::optional<QByteArray>(value));

        // Cached bytes that no longer match their digest are no reference.
        const QDir cache(m_dir.filePath(QStringLiteral("cache/palimor/apercu")));
        const QStringList cached = cache.entryList(QDir::Files);
        QCOMPARE(cached.size(), 1);
        QFile stored(cache.filePath(cached.constFirst()));
        QVERIFY(stored.open(QIODevice::ReadWrite));
        // Eight bytes at offset 100 are overwritten in place and the size is kept, so only the
        // digest check can notice the change.
        stored.seek(100);
        stored.write("tampered");
        stored.close();
        // readAttribute itself refuses the tampered bytes, not only the decoder.
        QVERIFY(!Apercu::readAttribute(moved));
        QVERIFY(!Apercu::readReference(moved));

        // A pointer that names something outside the cache is not followed.
        QVERIFY(FileServices::setExtendedAttribute(moved, Apercu::nomAttribut(),
                                                   "palimor-apercu-sha256:../../../../etc/passwd"));
        QVERIFY(!Apercu::readReference(moved));
    }

    // The cached values are renderings of the user's own pages: the cache's folders and files
    // are the user's alone, whatever the umask, and folders an earlier version left open are
    // closed again.
    void overflowCacheIsPrivate_data()
    {
        QTest::addColumn<int>("leftOpen"); // mode of the palimor folders before the write, 0: none
        QTest::addColumn<bool>("cacheExists");
        QTest::newRow("fresh cache") << 0 << true;
        QTest::newRow("no cache folder yet") << 0 << false;
        QTest::newRow("folders left open") << 0755 << true;
        QTest::newRow("folders open to all") << 0777 << true;
    }
    void overflowCacheIsPrivate()
    {
        QFETCH(int, leftOpen);
        QFETCH(bool, cacheExists);
        if (!m_userAttributes)
            QSKIP("the test folder's filesystem has no user extended attributes");

        // Each row gets its own cache folder named by its data tag, so rows never see each other's
        // folders.
        const QString cache = m_dir.filePath(QStringLiteral("private-cache-%1").arg(QTest::currentDataTag()));
        const QString palimorFolder = cache + QStringLiteral("/palimor");
        const QString apercuFolder = palimorFolder + QStringLiteral("/apercu");
        // Under umask 022 new folders would be 0755 and files 0644, so the 0700 and 0600 expected
        // below must come from the code itself; umask and XDG_CACHE_HOME are restored by the guard
        // even when a check fails.
        const mode_t previousMask = ::umask(022);
        const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        const auto restore = qScopeGuard([&] {
            ::umask(previousMask);
            qputenv("XDG_CACHE_HOME", previousCache);
        });
        if (cacheExists)
            QVERIFY(QDir().mkpath(cache));
        // Rows with leftOpen make the palimor and apercu folders beforehand and set both to 0755
        // or 0777 before the write.
        if (leftOpen) {
            QVERIFY(QDir().mkpath(apercuFolder));
            QCOMPARE(::chmod(QFile::encodeName(palimorFolder).constData(), mode_t(leftOpen)), 0);
            QCOMPARE(::chmod(QFile::encodeName(apercuFolder).constData(), mode_t(leftOpen)), 0);
        }

        ApercuFinder::Reference reference = sampleReference();
        // 200 KB of rendu is enough to go through the overflow cache whose modes are checked
        // below.
        reference.rendu = QByteArray(200 * 1024, 'r');
        const QByteArray value = *Apercu::encodeReference(reference);
        const QString file = newFile(QStringLiteral("private-%1").arg(QTest::currentDataTag()));
        QVERIFY(Apercu::writeAttribute(file, value));
        // The reference reads back whole from the cache before its modes are looked at.
        QCOMPARE(Apercu::readReference(file), std::optional<ApercuFinder::Reference>(reference));

        const auto modeOf = [](const QString& path) {
            struct stat st {};
            // The permission, setuid, setgid and sticky bits, or -1 when the path cannot be
            // stat'ed.
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        // Hidden files are listed too, so any leftover temporary file would make the count differ
        // from 1.
        const QStringList cached = QDir(apercuFolder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(cached.size(), 1);
        QCOMPARE(modeOf(apercuFolder + QLatin1Char('/') + cached.constFirst()), 0600);
        QCOMPARE(modeOf(apercuFolder), 0700);
        QCOMPARE(modeOf(palimorFolder), 0700);
        // The user's cache folder itself is only made private when it is made here.
        QCOMPARE(modeOf(cache), cacheExists ? 0755 : 0700);
    }

    void attributeWithoutPlace()
    {
        // Nothing to read or write: no path, no file, and an item that cannot carry user
        // attributes (a named pipe refuses them on every filesystem, as a filesystem without
        // them does).
        QVERIFY(!Apercu::readAttribute(QString()));
        QVERIFY(!Apercu::writeAttribute(QString(), "x"));
        QVERIFY(!Apercu::readAttribute(m_dir.filePath(QStringLiteral("absent"))));
        // The write to an absent path must fail without creating the file.
        QVERIFY(!Apercu::writeAttribute(m_dir.filePath(QStringLiteral("absent")), "x"));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("absent"))));

        const QString pipe = m_dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QVERIFY(!Apercu::writeAttribute(pipe, *Apercu::encodeReference(sampleReference())));
        QVERIFY(!Apercu::readAttribute(pipe));
        QVERIFY(!Apercu::readReference(pipe));
        // validReference also fails on an item that carries no attributes.
        QVERIFY(!Apercu::validReference(pipe));
    }

    // Pages

    void aspect_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("expected");

        // One raw page with its media box at the origin, an optional /Rotate and an optional crop
        // box.
        auto page = [](QSizeF size, int rotate = 0, QRectF crop = {}) {
            Page p;
            p.mediaBox = QRectF(QPointF(0, 0), size);
            p.cropBox = crop;
            p.rotate = rotate;
            return PdfFixtures::makeRawPdf({p});
        };
        QTest::newRow("same shape") << page({200, 300}) << 100 << 150 << true;
        // 100 by 103 against 100 by 100 differs by exactly 3 % and still matches; 104, 4 %, does
        // not.
        QTest::newRow("3 % apart, bound included") << page({100, 103}) << 100 << 100 << true;
        QTest::newRow("3 % apart, other side") << page({103, 97}) << 103 << 100 << true;
        QTest::newRow("4 % apart") << page({100, 104}) << 100 << 100 << false;
        QTest::newRow("landscape against portrait") << page({300, 200}) << 100 << 150 << false;
        // A 90 or 270 /Rotate swaps the page's width and height, so the 300 by 200 page shows as
        // 200 by 300 and matches 100 by 150; 180 keeps the shape.
        QTest::newRow("turned 90") << page({300, 200}, 90) << 100 << 150 << true;
        QTest::newRow("turned 270") << page({300, 200}, 270) << 100 << 150 << true;
        QTest::newRow("turned 180") << page({300, 200}, 180) << 150 << 100 << true;
        QTest::newRow("turned 90, unturned size") << page({300, 200}, 90) << 150 << 100 << false;
        // The 200 by 300 crop box, not the 600 by 300 media box, gives the shape compared.
        QTest::newRow("crop box decides")
            << page({600, 300}, 0, QRectF(100, 0, 200, 300)) << 100 << 150 << true;
        QTest::newRow("crop box decides, media shape")
            << page({600, 300}, 0, QRectF(100, 0, 200, 300)) << 200 << 100 << false;
        // Zero or negative sizes, an empty crop box, a PDF without pages and a file that only
        // starts like a PDF all give false.
        QTest::newRow("height 0") << page({200, 300}) << 100 << 0 << false;
        QTest::newRow("negative height") << page({200, 300}) << -100 << -150 << false;
        QTest::newRow("empty crop box") << page({200, 300}, 0, QRectF(10, 10, 0, 300)) << 100 << 150 << false;
        QTest::newRow("no page") << PdfFixtures::makeRawPdf({}) << 100 << 150 << false;
        QTest::newRow("not a PDF") << QByteArray("%PDF-1.4 nothing") << 100 << 150 << false;
    }

    void aspect()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, expected);
        QCOMPARE(Apercu::aspectMatches(pdf, width, height), expected);
    }

    void renderFirstPage_data()
    {
        QTest::addColumn<int>("rotate");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QList<QRgb>>("corners"); // top-left, top-right, bottom-left, bottom-right

        const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255),
                   yellow = qRgb(255, 255, 0);
        // Corners as seen in the rendered image: /Rotate turns the page clockwise, so at 90 the
        // blue bottom-left quarter comes to the top left and the bitmap is 80 by 60.
        QTest::newRow("upright") << 0 << 60 << 80 << QList<QRgb>{red, green, blue, yellow};
        QTest::newRow("turned 90") << 90 << 80 << 60 << QList<QRgb>{blue, red, yellow, green};
        QTest::newRow("turned 180") << 180 << 60 << 80 << QList<QRgb>{yellow, blue, green, red};
        QTest::newRow("turned 270") << 270 << 80 << 60 << QList<QRgb>{green, yellow, red, blue};
        // Each axis is scaled on its own: the page fills any bitmap exactly.
        QTest::newRow("stretched") << 0 << 200 << 30 << QList<QRgb>{red, green, blue, yellow};
    }

    void renderFirstPage()
    {
        QFETCH(int, rotate);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QList<QRgb>, corners);

        // The first page carries the quadrants and the second stays blank, so the corners show
        // that only the first page is rendered.
        Page page;
        page.mediaBox = QRectF(0, 0, 300, 400);
        page.rotate = rotate;
        page.fills = PdfFixtures::quadrants(page.mediaBox);
        Page second = page;
        second.fills = {};
        const QImage image = Apercu::renderFirstPage(PdfFixtures::makeRawPdf({page, second}), width, height);
        QCOMPARE(image.size(), QSize(width, height));
        // In every row the result is RGBX8888 at exactly the asked size.
        QCOMPARE(image.format(), QImage::Format_RGBX8888);
        // Sampled two pixels in from each corner: at width 60, x is 2 and 57.
        const QList<QPoint> at{{2, 2}, {width - 3, 2}, {2, height - 3}, {width - 3, height - 3}};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QColor(image.pixel(at[i])), QColor(corners[i]));
    }

    void renderFirstPageFailures_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        Page page;
        page.mediaBox = QRectF(0, 0, 300, 400);
        const QByteArray good = PdfFixtures::makeRawPdf({page});
        // A crop box 300 wide and 0 tall is not null, so it is written and leaves the page empty.
        page.cropBox = QRectF(0, 0, 300, 0);
        QTest::newRow("empty crop box") << PdfFixtures::makeRawPdf({page}) << 30 << 40;
        QTest::newRow("width 0") << good << 0 << 40;
        QTest::newRow("height 0") << good << 30 << 0;
        QTest::newRow("no page") << PdfFixtures::makeRawPdf({}) << 30 << 40;
        // The locked PDF parses but no password it could be given opens it.
        QTest::newRow("locked") << PdfFixtures::makeLockedPdf() << 30 << 40;
        // Half the bytes leave the file without its cross-reference table and trailer.
        QTest::newRow("truncated") << good.left(good.size() / 2) << 30 << 40;
        QTest::newRow("empty") << QByteArray() << 30 << 40;
    }

    void renderFirstPageFailures()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(int, width);
        QFETCH(int, height);
        QVERIFY(Apercu::renderFirstPage(pdf, width, height).isNull());
    }

    void renderedBackgroundIsWhite()
    {
        Page page;
        page.mediaBox = QRectF(0, 0, 100, 100);
        // Only the left half is painted black; the right half must come out white, the ground the
        // page is drawn on.
        page.fills = {Fill{QRectF(0, 0, 50, 100), Qt::black}};
        const QImage image = Apercu::renderFirstPage(PdfFixtures::makeRawPdf({page}), 20, 20);
        // At 20 by 20, x = 2 falls in the black half and x = 17 in the unpainted one.
        QCOMPARE(image.pixel(2, 10), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(17, 10), qRgb(255, 255, 255));
    }

    // Pixels

    void pixelBytesLayout()
    {
        // A 3 by 2 white image with two pixels set, at (0, 0) and (2, 1).
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(0, 0, qRgb(10, 20, 30));
        image.setPixel(2, 1, qRgb(200, 100, 50));
        const std::optional<QByteArray> buffer = Apercu::pixelBytes(image, 3, 2);
        QVERIFY(buffer);
        QCOMPARE(buffer->size(), 3 * 2 * 4);
        // Pixel (x, y) starts at byte (y × 3 + x) × 4: (2, 1) at 20 and the white (1, 0) at 4.
        const auto* bytes = reinterpret_cast<const uchar*>(buffer->constData());
        // Red, green, blue, then the byte that is never read; rows of W × 4 bytes, top first.
        QCOMPARE(QList<int>({bytes[0], bytes[1], bytes[2]}), QList<int>({10, 20, 30}));
        QCOMPARE(QList<int>({bytes[20], bytes[21], bytes[22]}), QList<int>({200, 100, 50}));
        QCOMPARE(QList<int>({bytes[4], bytes[5], bytes[6]}), QList<int>({255, 255, 255}));

        QImage grey(2, 1, QImage::Format_Grayscale8);
        grey.fill(77);
        // A grey level of 77 becomes three equal colour bytes of 77.
        QCOMPARE(Apercu::pixelBytes(grey, 2, 1)->left(3), QByteArray("\x4d\x4d\x4d"));
    }

    void pixelBytesDrawsOverWhite()
    {
        // Transparency shows the white ground; another size is drawn to fill the bitmap.
        QImage clear(4, 4, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        // The 16 transparent pixels compare as 48 colour bytes, all 255 from the white ground.
        QCOMPARE(colourBytes(*Apercu::pixelBytes(clear, 4, 4)), QByteArray(16 * 3, '\xff'));

        QImage small(2, 2, QImage::Format_RGB32);
        small.fill(qRgb(0, 0, 255));
        // A 2 by 2 blue image drawn into 6 by 3: pixel 7, at x 1 and y 1, starts at byte 28 and is
        // blue.
        const QByteArray stretched = *Apercu::pixelBytes(small, 6, 3);
        QCOMPARE(stretched.size(), 6 * 3 * 4);
        QCOMPARE(stretched.mid(4 * 7, 3), QByteArray("\0\0\xff", 3));

        // A zero or negative target size gives no buffer at all.
        QVERIFY(!Apercu::pixelBytes(small, 0, 3));
        QVERIFY(!Apercu::pixelBytes(small, 3, -1));
    }

    void similarity_data()
    {
        QTest::addColumn<int>("dark");
        QTest::addColumn<int>("light");
        QTest::addColumn<QRgb>("darkColour");
        QTest::addColumn<QRgb>("lightColour");
        QTest::addColumn<bool>("expected");

        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        QTest::newRow("no light pixel") << 400 << 0 << black << white << true;
        // 16 of 200 is exactly 8 % and passes, 17 is 8.5 % and fails; 80 of 1000 is 8 % again, so
        // the bound is a share of the dark pixels.
        QTest::newRow("8 %, bound included") << 200 << 16 << black << white << true;
        QTest::newRow("just above 8 %") << 200 << 17 << black << white << false;
        QTest::newRow("8 % of 1000") << 1000 << 80 << black << white << true;
        // With no light pixel, 199 dark pixels fail and 200 pass: the rendering needs at least 200
        // dark pixels.
        QTest::newRow("199 dark pixels") << 199 << 0 << black << white << false;
        QTest::newRow("200 dark pixels") << 200 << 0 << black << white << true;
        // Luminance 127,999 is dark, 128,000 is not; 201,000 is light, 200,999 is not.
        QTest::newRow("darkest not-dark") << 400 << 0 << qRgb(1, 189, 147) << white << false;
        QTest::newRow("lightest dark") << 400 << 0 << qRgb(0, 173, 232) << white << true;
        // light equals dark here, so every dark pixel of the rendering has lightColour in the
        // preview.
        QTest::newRow("all light at 201,000") << 400 << 400 << black << qRgb(89, 253, 227) << false;
        QTest::newRow("all at 200,999") << 400 << 400 << black << qRgb(95, 248, 237) << true;
    }

    void similarity()
    {
        QFETCH(int, dark);
        QFETCH(int, light);
        QFETCH(QRgb, darkColour);
        QFETCH(QRgb, lightColour);
        QFETCH(bool, expected);

        // The rendering: `dark` pixels of darkColour among white ones. The preview: the same
        // pixels, `light` of them light, the rest a mid grey that is neither.
        const int total = 1200;
        // The dark pixels come first in both buffers, so pixel i of the rendering lines up with
        // pixel i of the preview, out of 1200 in each.
        const QByteArray rendering = pixels(dark, darkColour) + pixels(total - dark, qRgb(255, 255, 255));
        const QByteArray preview = pixels(light, lightColour) + pixels(dark - light, qRgb(128, 128, 128))
            + pixels(total - dark, qRgb(255, 255, 255));
        QCOMPARE(Apercu::backgroundMatchesThumbnail(rendering, preview), expected);
    }

    void similarityOfEmptyRendering()
    {
        // No rendering means no match, even against a preview of 400 black pixels.
        QVERIFY(!Apercu::backgroundMatchesThumbnail(QByteArray(), QByteArray()));
        QVERIFY(!Apercu::backgroundMatchesThumbnail(QByteArray(), pixels(400, qRgb(0, 0, 0))));
    }

    void pngData_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QImage::Format>("comparedAs");

        // Each row checks that the PNG decodes back to the same pixels in comparedAs, and that a
        // colour space, when set, survives.
        QImage opaque(7, 5, QImage::Format_RGBX8888);
        opaque.fill(qRgb(12, 34, 56));
        opaque.setPixel(6, 4, qRgb(250, 1, 2));
        QTest::newRow("opaque") << opaque << QImage::Format_RGBX8888;

        QImage translucent(3, 2, QImage::Format_ARGB32);
        translucent.fill(qRgba(200, 100, 50, 255));
        translucent.setPixel(0, 0, qRgba(0, 0, 0, 0));
        translucent.setPixel(2, 1, qRgba(10, 20, 30, 128));
        // Compared as ARGB32, the transparent and half-transparent pixels must keep their alpha.
        QTest::newRow("alpha kept") << translucent << QImage::Format_ARGB32;

        QImage grey(4, 4, QImage::Format_Grayscale8);
        grey.fill(77);
        // Compared as RGBX, the grey image needs only three equal channels per pixel.
        QTest::newRow("grayscale") << grey << QImage::Format_RGBX8888;

        QImage srgb = opaque;
        srgb.setColorSpace(QColorSpace(QColorSpace::SRgb));
        QTest::newRow("tagged sRGB") << srgb << QImage::Format_RGBX8888;

        QImage p3 = opaque;
        p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        QTest::newRow("tagged Display P3") << p3 << QImage::Format_RGBX8888;

        // Noise does not deflate: several compressed chunks follow one another.
        QImage noise(1100, 1000, QImage::Format_RGBX8888);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
        noise = noise.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_RGBX8888);
        QTest::newRow("several IDAT chunks") << noise << QImage::Format_RGBX8888;
    }

    void pngData()
    {
        QFETCH(QImage, image);
        QFETCH(QImage::Format, comparedAs);
        const std::optional<QByteArray> png = Apercu::pngData(image);
        // The output must begin with the eight-byte PNG signature.
        QVERIFY(png && png->startsWith("\x89PNG\r\n\x1a\n"));
        const QImage back = QImage::fromData(*png, "png");
        QVERIFY(!back.isNull());
        QCOMPARE(back.convertToFormat(comparedAs), image.convertToFormat(comparedAs));
        // A colour space is written only when the image had one, and then with the same primaries:
        // Display P3 stays Display P3.
        QCOMPARE(back.colorSpace().isValid(), image.colorSpace().isValid());
        if (image.colorSpace().isValid())
            QCOMPARE(back.colorSpace().primaries(), image.colorSpace().primaries());
    }

    // A null image gives no PNG data.
    void pngDataOfNothing() { QVERIFY(!Apercu::pngData(QImage())); }
};

// QTEST_MAIN makes the application object and runs every private slot, each data function feeding
// its test.
QTEST_MAIN(TestApercu)
#include "tst_apercu.moc"
