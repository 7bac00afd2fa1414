/*
 * Makes, checks and loads a self-signed RSA certificate, its private key and a pairing token, kept
 * as three files in one state directory. ensure_identity drives the work: it readies the
 * directory, takes the creation lock, looks at the three names, makes what is absent and then
 * reads token and certificate back from disk. A first start and a later one therefore pass the
 * same content checks. The lock is held until ensure_identity returns, and the functions share no
 * state other than the directory itself.
 */
#include "receiver/identity/identity.hpp"

#include "common/atomic_file.hpp"
#include "common/digest.hpp"
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/identity/identity_files.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <system_error>
#include <memory>
#include <string_view>

namespace vantorel::receiver {
namespace {

constexpr std::string_view CERTIFICATE_FILE = "receiver.crt";
constexpr std::string_view KEY_FILE = "receiver.key";
constexpr std::string_view TOKEN_FILE = "pair-token";
constexpr std::string_view COMMON_NAME = "Vantorel Receiver";
constexpr std::string_view PEM_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PEM_END = "-----END CERTIFICATE-----";
// Trimmed from the end of a certificate file only; the PEM writer leaves a newline after the end
// marker.
constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
constexpr int KEY_BITS = 3072;
constexpr unsigned long PUBLIC_EXPONENT = 65537;
// One bit short of 20 bytes, so the sign bit stays clear and the DER integer never needs a 21st
// byte.
constexpr int SERIAL_BITS = 159;
constexpr int VALID_DAYS = 3650;
constexpr std::size_t TOKEN_BYTES = 32;
// Counted in characters after trimming, not in random bytes: a token made here has 43, while one
// put there by hand passes with 32 and is refused with 31.
constexpr std::size_t MIN_TOKEN_LENGTH = 32;

using PkeyCtxPtr = vantorel::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = vantorel::Owned<EVP_PKEY, EVP_PKEY_free>;
using BignumPtr = vantorel::Owned<BIGNUM, BN_free>;
using X509Ptr = vantorel::Owned<X509, X509_free>;
using NamePtr = vantorel::Owned<X509_NAME, X509_NAME_free>;
using BioPtr = vantorel::Owned<BIO, BIO_free_all>;

// A failure of the crypto library itself is none of the handled kinds: it means the
// installation is broken, not that the user can fix the state directory.
[[noreturn]] void crypto_failure(std::string_view what) {
    // `what` completes the sentence, so callers pass a verb phrase such as "sign the certificate".
    throw Failure(crypto_failure_text("Cannot " + std::string(what)));
}

// OpenSSL reports failure as 0 or as a negative number, and some calls return a size on success,
// so the test is for a positive result and not for 1.
void check(int result, std::string_view what) {
    if (result <= 0) crypto_failure(what);
}

// The exponent is set with a "set1" call, which leaves ownership with the caller, so `exponent` is
// still freed here. `key` must start as null for the library to allocate a new one; the returned
// PkeyPtr then owns it.
PkeyPtr generate_key() {
    PkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!context) crypto_failure("set up RSA key generation");
    check(EVP_PKEY_keygen_init(context.get()), "set up RSA key generation");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), KEY_BITS), "set the RSA key size");
    BignumPtr exponent(BN_new());
    if (!exponent || BN_set_word(exponent.get(), PUBLIC_EXPONENT) != 1) crypto_failure("set the RSA exponent");
    check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()), "set the RSA exponent");
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_generate(context.get(), &key), "generate the RSA key");
    return PkeyPtr(key);
}

void set_random_serial(X509* certificate) {
    BignumPtr serial(BN_new());
    if (!serial) crypto_failure("make a serial number");
    // Zero is not a positive serial; with 159 random bits it comes up essentially never.
    do {
        check(BN_rand(serial.get(), SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "make a serial number");
    } while (BN_is_zero(serial.get()));
    // X509_get_serialNumber returns the certificate's own integer, which is filled in place and
    // must not be freed here.
    if (BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) == nullptr) {
        crypto_failure("set the serial number");
    }
}

// Subject and issuer get the same name and the certificate is signed with its own key, which makes
// it self-signed. The setters copy the name and take their own reference to the key, so the caller
// keeps ownership of `key`.
X509Ptr build_certificate(EVP_PKEY* key) {
    X509Ptr certificate(X509_new());
    if (!certificate) crypto_failure("create the certificate");
    check(X509_set_version(certificate.get(), X509_VERSION_3), "set the certificate version");
    set_random_serial(certificate.get());

    // Both ends are counted from one reading of the clock. Validity begins a day earlier, so a
    // peer whose clock is some hours behind does not see a certificate from the future; the whole
    // span is 3651 days.
    std::time_t now = std::time(nullptr);
    if (X509_time_adj_ex(X509_getm_notBefore(certificate.get()), -1, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), VALID_DAYS, 0, &now) == nullptr) {
        crypto_failure("set the validity period");
    }

    NamePtr name(X509_NAME_new());
    if (!name) crypto_failure("create the certificate name");
    // The length is passed because a string_view promises no terminating zero. The closing -1 and
    // 0 append the entry as a new component of the name.
    check(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(COMMON_NAME.data()),
                                     static_cast<int>(COMMON_NAME.size()), -1, 0),
          "set the common name");
    check(X509_set_subject_name(certificate.get(), name.get()), "set the subject");
    check(X509_set_issuer_name(certificate.get(), name.get()), "set the issuer");
    check(X509_set_pubkey(certificate.get(), key), "set the public key");
    // Signing comes last because the signature covers the serial, dates, names and public key; a
    // field changed afterwards would no longer match it. Success returns the signature's length,
    // 384 bytes for a 3072-bit key.
    check(X509_sign(certificate.get(), key, EVP_sha256()), "sign the certificate");
    return certificate;
}

// `data` points into the BIO's own memory, so the text is copied out before the caller's BioPtr
// frees it.
std::string take_bio(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The null cipher writes the key unencrypted, which makes the file's permissions its protection.
// The returned string is an ordinary one: the caller holds it in a Wiped.
std::string key_pem(EVP_PKEY* key) {
    // A secure-memory buffer is wiped when it is freed.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio) crypto_failure("encode the key");
    check(PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "encode the key");
    return take_bio(bio.get());
}

std::string certificate_pem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) crypto_failure("encode the certificate");
    check(PEM_write_bio_X509(bio.get(), certificate), "encode the certificate");
    return take_bio(bio.get());
}

// Owner-only from the start, and never over a file that is there: a second first
// start that got past the lock (a file system without locks) fails instead of
// pairing the first one's certificate with its own key.
void create_file(const std::filesystem::path& path, std::string_view content) {
    write_file_atomically(path, content, FileAccess::owner_only, IfExists::keep);
}

// Wipes a secret held in a std::string when it goes out of scope.
struct Wiped {
    std::string text;
    // A plain memset on memory about to be released may be optimised away; OPENSSL_cleanse is not.
    ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Both texts are complete before the first file is written, so a failure in key generation or
// encoding leaves no file behind. If the start ends between the two writes, the key stands alone
// and the next ensure_identity refuses with IDENTITY_INCOMPLETE.
void create_certificate_and_key(const std::filesystem::path& certificate_path, const std::filesystem::path& key_path) {
    const PkeyPtr key = generate_key();
    const X509Ptr certificate = build_certificate(key.get());
    const Wiped key_text{key_pem(key.get())};
    const std::string certificate_text = certificate_pem(certificate.get());
    create_file(key_path, key_text.text);
    create_file(certificate_path, certificate_text);
}

// URL-safe Base64 without padding: 32 bytes give 43 characters.
std::string new_token() {
    std::array<unsigned char, TOKEN_BYTES> bytes{};
    check(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())), "draw random bytes for the token");
    // For 32 bytes this is 4 * 11 + 1 = 45: 44 Base64 characters and the terminating zero that
    // EVP_EncodeBlock adds but does not count in `length`.
    std::array<unsigned char, 4 * ((TOKEN_BYTES + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    std::string token(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    OPENSSL_cleanse(encoded.data(), encoded.size());
    // The last group holds two bytes, so one '=' is dropped and 44 characters become 43.
    std::erase(token, '=');
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    return token;
}


// u8string gives UTF-8 on each platform, where string() would follow the system's narrow encoding
// on Windows. The bytes are copied one by one because char8_t text does not convert to
// std::string.
std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Partial files of the identity's own files that a killed start left behind: while
// the creation lock is held, no other start can be writing one.
void remove_stale_partial_files(const std::filesystem::path& home) {
    std::error_code error;
    std::filesystem::directory_iterator entries(home, error);
    if (error) throw IoFailure("cannot list '" + display(home) + "': " + error.message());
    // Names are collected first and removed after the walk, since it is unspecified whether a
    // directory iterator notices entries deleted under it.
    std::vector<std::filesystem::path> stale;
    for (const auto& entry : entries) {
        const std::string name = display(entry.path().filename());
        const bool partial = std::ranges::any_of(std::array{CERTIFICATE_FILE, KEY_FILE, TOKEN_FILE},
                                                 [&](std::string_view file) {
                                                     // "receiver.key.partial" matches with or without a
                                                     // further suffix; the finished "receiver.key" does
                                                     // not.
                                                     return name.starts_with(std::string(file) + ".partial");
                                                 });
        if (partial) stale.push_back(entry.path());
    }
    for (const auto& path : stale) {
        // remove also returns false, without an error, when the entry is already gone; that is not
        // a failure.
        if (!std::filesystem::remove(path, error) && error) {
            throw IoFailure("cannot remove '" + display(path) + "': " + error.message());
        }
    }
}

// The private key is used only when it is ours and no one else may read it, as a
// careful SSH client holds its keys: one that others could read may be theirs too.
bool present(const std::filesystem::path& path, bool secret) {
    // Links are refused inside this call, so what remains is absent, a regular file or something
    // else such as a directory.
    const files::Entry entry = check_state_file(path);
    if (entry.kind == files::Entry::Kind::absent) return false;
    if (entry.kind != files::Entry::Kind::file) {
        throw IoFailure("'" + display(path) + "' is not a file");
    }
    // Asked for the key alone; ensure_identity passes false for the other two files. On POSIX a
    // key of mode 0600 passes and one of 0640 is refused.
    if (secret && (!entry.ours || !entry.private_to_owner)) {
        throw RuntimeRefusal(Reason(localization::messages::KEY_NOT_PRIVATE,
                                    {{"path", display(path)}, {"owner", entry.owner}, {"permissions", entry.permissions}}));
    }
    return true;
}

// The ASCII check runs on the raw content, so the reported position is a zero-based offset in the
// file as stored. A file starting with a UTF-8 "é" is reported as byte 0xc3 at position 0.
std::string read_token(const std::filesystem::path& path) {
    const std::string content = read_file(path);
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto byte = static_cast<unsigned char>(content[i]);
        if (byte >= 0x80) {
            throw InvalidInput("'" + path.filename().string() + "' is not ASCII: byte 0x" +
                               text::hex(std::string_view(content).substr(i, 1)) + " at position " +
                               std::to_string(i));
        }
    }
    std::string token(text::trim(content));
    // An empty file gets through the ASCII check and is refused here, with length 0.
    if (token.size() < MIN_TOKEN_LENGTH) throw RuntimeRefusal(Reason(localization::messages::TOKEN_TOO_SHORT));
    return token;
}

}  // namespace

// The markers are checked as text, then OpenSSL parses the block and the digest is taken over the
// DER form. Different line wrapping of the same certificate thus gives the same fingerprint.
std::string certificate_fingerprint(std::string_view pem) {
    // The reader would skip any text around the block; a certificate file is the block alone.
    if (!pem.starts_with(PEM_BEGIN)) throw InvalidInput("the certificate file does not begin with " + std::string(PEM_BEGIN));
    // The text is known to begin with the marker, so a character that is not white space is always
    // found.
    const std::string_view trimmed = pem.substr(0, pem.find_last_not_of(WHITE_SPACE) + 1);
    // Without the size test the two markers could share their dashes: "-----BEGIN
    // CERTIFICATE-----END CERTIFICATE-----" has 47 characters and passes both marker tests, but 27
    // + 25 = 52 are needed.
    if (trimmed.size() < PEM_BEGIN.size() + PEM_END.size() || !trimmed.ends_with(PEM_END)) {
        throw InvalidInput("the certificate file does not end with " + std::string(PEM_END));
    }
    // The BIO reads `trimmed` in place without copying, so the caller's text must stay alive until
    // the parse is done.
    BioPtr bio(BIO_new_mem_buf(trimmed.data(), static_cast<int>(trimmed.size())));
    if (!bio) crypto_failure("buffer the certificate");
    const X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) throw InvalidInput(crypto_failure_text("the certificate file holds no readable certificate"));
    // A chain of two certificates begins and ends with the right markers; it shows here, because
    // the second block is still unread.
    if (BIO_pending(bio.get()) != 0) throw InvalidInput("the certificate file holds more than one PEM block");
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    check(X509_digest(certificate.get(), EVP_sha256(), digest.data(), &length), "compute the certificate fingerprint");
    // The buffer has room for the largest digest, so `length` (32 for SHA-256) decides how much
    // becomes hex.
    return text::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

// The order matters: on POSIX our own directory of mode 0500 is first set to 0700 and then passes
// the writable test.
void prepare_state_directory(const std::filesystem::path& home) {
    files::prepare_private_directory(home);
    if (!files::writable(home)) {
        throw RuntimeRefusal(Reason(localization::messages::STATE_DIRECTORY_READ_ONLY, {{"path", display(home)}}));
    }
}

// An absent file is not an error here; the entry is returned and the caller decides.
files::Entry check_state_file(const std::filesystem::path& path) {
    files::Entry entry = files::look(path);
    // Through a link the receiver would read, or write, a file outside its directory.
    if (entry.kind == files::Entry::Kind::link) {
        throw RuntimeRefusal(Reason(localization::messages::STATE_FILE_IS_LINK, {{"path", display(path)}}));
    }
    return entry;
}

// This uses look and not check_state_file, so a link or a directory under one of the names counts
// as present and is not refused. It takes no lock.
bool holds_identity(const std::filesystem::path& home) {
    return std::ranges::any_of(std::array{CERTIFICATE_FILE, KEY_FILE, TOKEN_FILE}, [&](std::string_view name) {
        return files::look(home / name).kind != files::Entry::Kind::absent;
    });
}

// With all three files there, nothing is created; with none, all are. If the token alone is
// missing, a new one joins the kept certificate and the fingerprint stays the same.
Identity ensure_identity(const std::filesystem::path& home, std::chrono::milliseconds creation_wait) {
    // This comes before the lock because the POSIX lock is taken on the directory itself, which
    // has to exist by then.
    prepare_state_directory(home);

    const std::filesystem::path certificate_path = home / CERTIFICATE_FILE;
    const std::filesystem::path key_path = home / KEY_FILE;
    const std::filesystem::path token_path = home / TOKEN_FILE;

    // Two first starts at once take turns: the second finds the first one's identity
    // whole and uses it. Nothing is looked at before the lock is taken.
    const files::CreationLock lock(home, creation_wait);
    if (!lock.taken()) {
        throw RuntimeRefusal(Reason(localization::messages::ANOTHER_COPY_STARTING, {{"path", display(home)}}));
    }
    const bool have_certificate = present(certificate_path, false);
    const bool have_key = present(key_path, true);
    // Half a pair is refused, not completed: a newly generated key would not belong to the
    // certificate that is there, nor a new certificate's key to the old file.
    if (have_certificate != have_key) {
        throw RuntimeRefusal(Reason(localization::messages::IDENTITY_INCOMPLETE));
    }
    const bool have_token = present(token_path, false);
    // Cleaning up happens only when something is about to be created; a start that finds all three
    // files removes nothing.
    if (!have_certificate || !have_token) remove_stale_partial_files(home);
    if (!have_certificate) create_certificate_and_key(certificate_path, key_path);

    if (!have_token) create_file(token_path, new_token());
    // The token is read back even when it was just written, so what is returned is what the file
    // holds.
    std::string token = read_token(token_path);

    const std::string fingerprint = certificate_fingerprint(read_file(certificate_path));
    // The key is handed on as a path; its content is not loaded here.
    return Identity{certificate_path, key_path, std::move(token), fingerprint};
}

}  // namespace vantorel::receiver
