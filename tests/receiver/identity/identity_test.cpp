#include "receiver/identity/identity.hpp"

#include "common/errors.hpp"
#include "common/owned.hpp"
#include "localization/localization.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vantorel;
using vantorel::receiver::ensure_identity;
using vantorel::receiver::Identity;
using vantorel::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every entry of the directory with its content: "nothing written" means this is unchanged.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(directory)) {
        entries[entry.path().filename().string()] = entry.is_regular_file() ? read(entry.path()) : "<dir>";
    }
    return entries;
}

bool is_token_alphabet(const std::string& token) {
    return token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

// Key generation takes seconds: the cases start from the build's test identity (made
// by ensure_identity at build time), copied; only the first case generates its own.
class IdentityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        generated_ = new TempDir;
        vantorel::test::copy_test_identity(generated_->path() / "state");
        first_ = new Identity(ensure_identity(generated_->path() / "state"));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete generated_;
        first_ = nullptr;
        generated_ = nullptr;
    }
    static fs::path generated_home() { return generated_->path() / "state"; }
    static const Identity& first() { return *first_; }

    // A copy of the generated identity directory.
    fs::path copied_home() {
        const fs::path home = scratch_.path() / "state";
        fs::copy(generated_home(), home);
        return home;
    }

    TempDir scratch_;

private:
    static inline TempDir* generated_ = nullptr;
    static inline Identity* first_ = nullptr;
};

TEST_F(IdentityTest, FreshDirectoryGetsCertificateKeyAndToken) {
    const fs::path home = scratch_.path() / "fresh";
    const Identity fresh = ensure_identity(home);
    EXPECT_EQ(fresh.certificate, home / "receiver.crt");
    EXPECT_EQ(fresh.key, home / "receiver.key");
    EXPECT_EQ(fresh.token.size(), 43u);
    EXPECT_TRUE(is_token_alphabet(fresh.token)) << fresh.token;
    EXPECT_EQ(read(home / "pair-token"), fresh.token) << "stored without a line end";
    // std::regex: gtest's own dialect on Windows has no classes or counts.
    EXPECT_TRUE(std::regex_match(fresh.fingerprint, std::regex("[0-9a-f]{64}"))) << fresh.fingerprint;
    EXPECT_NE(fresh.fingerprint, first().fingerprint) << "a new key, not the test identity's";
    EXPECT_TRUE(read(home / "receiver.key").starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(read(home / "receiver.crt").starts_with("-----BEGIN CERTIFICATE-----\n"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(home).permissions(), fs::perms::owner_all);
    for (const char* name : {"receiver.crt", "receiver.key", "pair-token"}) {
        EXPECT_EQ(fs::status(home / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
#endif
}

TEST_F(IdentityTest, LaterStartsKeepOrRecreateWhatTheyShould) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool same_token;        // otherwise a new 43-character token
        bool same_fingerprint;  // otherwise a new certificate
    };
    const Case cases[] = {
        {"restart", [](const fs::path&) {}, true, true},
        {"token deleted", [](const fs::path& home) { fs::remove(home / "pair-token"); }, false, true},
        {"both PEM files deleted",
         [](const fs::path& home) {
             fs::remove(home / "receiver.crt");
             fs::remove(home / "receiver.key");
         },
         true, false},
        {"both PEM files deleted, and partial files that killed starts left",
         [](const fs::path& home) {
             fs::remove(home / "receiver.crt");
             fs::remove(home / "receiver.key");
             write(home / "receiver.key.partial.Xq3zT1", "-----BEGIN RSA PRIV");
             write(home / "receiver.crt.partial", "");
         },
         true, false},
        {"certificate with CRLF line ends and trailing blank lines",
         [](const fs::path& home) {
             std::string crlf;
             for (const char c : read(home / "receiver.crt")) {
                 if (c == '\n') crlf += '\r';
                 crlf += c;
             }
             write(home / "receiver.crt", crlf + "\r\n \n\t");
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const fs::path home = scratch.path() / "state";
        fs::copy(generated_home(), home);
        c.change(home);
        const std::map<std::string, std::string> before = snapshot(home);

        const Identity identity = ensure_identity(home);

        if (c.same_token) {
            EXPECT_EQ(identity.token, first().token);
        } else {
            EXPECT_NE(identity.token, first().token);
            EXPECT_EQ(identity.token.size(), 43u);
            EXPECT_EQ(read(home / "pair-token"), identity.token);
        }
        if (c.same_fingerprint) {
            EXPECT_EQ(identity.fingerprint, first().fingerprint);
            EXPECT_EQ(read(home / "receiver.key"), read(generated_home() / "receiver.key"));
        } else {
            EXPECT_NE(identity.fingerprint, first().fingerprint);
            EXPECT_NE(read(home / "receiver.key"), read(generated_home() / "receiver.key"));
        }
        // A start changes only what was missing, and clears away what killed starts left.
        for (const auto& [name, content] : before) {
            if (name.find(".partial") != std::string::npos) {
                EXPECT_FALSE(fs::exists(home / name)) << name;
            } else {
                EXPECT_EQ(read(home / name), content) << name;
            }
        }

        // And the start after it reads back what it made.
        const Identity again = ensure_identity(home);
        EXPECT_EQ(again.token, identity.token);
        EXPECT_EQ(again.fingerprint, identity.fingerprint);
    }
}

TEST_F(IdentityTest, StoredTokenIsStrippedAndOtherwiseAcceptedUnchanged) {
    const std::string thirty_two(32, 'x');
    const struct {
        std::string stored;
        std::string expected;
    } cases[] = {
        {first().token + "\n", first().token},
        {"\r\n \t" + thirty_two + " \r\n", thirty_two},
        {"not made by us: spaces, ~!@#$% and 'quotes' inside", "not made by us: spaces, ~!@#$% and 'quotes' inside"},
    };
    const fs::path home = copied_home();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write(home / "pair-token", c.stored);
        EXPECT_EQ(ensure_identity(home).token, c.expected);
        EXPECT_EQ(read(home / "pair-token"), c.stored) << "never rewritten";
    }
}

TEST_F(IdentityTest, RefusedStatesFailWithTheirKindAndWriteNothing) {
    enum class Kind { refusal, invalid_input };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        Kind kind;
        const char* message_id;  // for refusals
    };
    const Case cases[] = {
        {"only the key, no token",
         [](const fs::path& home) {
             fs::remove(home / "receiver.crt");
             fs::remove(home / "pair-token");
         },
         Kind::refusal, "T1037"},
        {"only the certificate",
         [](const fs::path& home) { fs::remove(home / "receiver.key"); }, Kind::refusal, "T1037"},
        {"token of 31 characters",
         [](const fs::path& home) { write(home / "pair-token", std::string(31, 'a')); }, Kind::refusal, "T1038"},
        {"token of 31 characters padded with white space",
         [](const fs::path& home) { write(home / "pair-token", "  " + std::string(31, 'a') + "\n\n"); },
         Kind::refusal, "T1038"},
        {"empty token file", [](const fs::path& home) { write(home / "pair-token", ""); }, Kind::refusal, "T1038"},
        {"non-ASCII token",
         [](const fs::path& home) { write(home / "pair-token", std::string(40, 'a') + "\xC3\xA9"); },
         Kind::invalid_input, nullptr},
        {"certificate after a blank line",
         [](const fs::path& home) { write(home / "receiver.crt", "\n" + read(home / "receiver.crt")); },
         Kind::invalid_input, nullptr},
        {"certificate after a byte-order mark",
         [](const fs::path& home) { write(home / "receiver.crt", "\xEF\xBB\xBF" + read(home / "receiver.crt")); },
         Kind::invalid_input, nullptr},
        {"two certificate blocks",
         [](const fs::path& home) { write(home / "receiver.crt", read(home / "receiver.crt") + read(home / "receiver.crt")); },
         Kind::invalid_input, nullptr},
        {"certificate followed by text",
         [](const fs::path& home) { write(home / "receiver.crt", read(home / "receiver.crt") + "more\n"); },
         Kind::invalid_input, nullptr},
        {"certificate body that is not Base64",
         [](const fs::path& home) {
             write(home / "receiver.crt", "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n");
         },
         Kind::invalid_input, nullptr},
        {"certificate with an empty body",
         [](const fs::path& home) {
             write(home / "receiver.crt", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
         },
         Kind::invalid_input, nullptr},
        {"a private key where the certificate should be",
         [](const fs::path& home) { write(home / "receiver.crt", read(home / "receiver.key")); },
         Kind::invalid_input, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const fs::path home = scratch.path() / "state";
        fs::copy(generated_home(), home);
        c.change(home);
        const std::map<std::string, std::string> before = snapshot(home);

        if (c.kind == Kind::refusal) {
            try {
                ensure_identity(home);
                ADD_FAILURE() << "no refusal";
            } catch (const RuntimeRefusal& refusal) {
                // The refusal is a fact; only describing it gives the words.
                ASSERT_NE(refusal.reason(), nullptr);
                EXPECT_EQ(refusal.reason()->message, c.message_id);
                EXPECT_EQ(vantorel::localization::describe(refusal), localization::t(c.message_id));
            }
        } else {
            EXPECT_THROW(ensure_identity(home), InvalidInput);
        }
        EXPECT_EQ(snapshot(home), before);
    }
}

TEST_F(IdentityTest, FileSystemFailuresAreIoFailuresNamingThePath) {
    const fs::path home = copied_home();
    const fs::path blocker = scratch_.path() / "a-file";
    write(blocker, "x");
    fs::remove(home / "pair-token");
    fs::create_directory(home / "pair-token");

    for (const fs::path& bad : {blocker, blocker / "state", home}) {
        SCOPED_TRACE(bad.string());
        try {
            ensure_identity(bad);
            ADD_FAILURE() << "no failure";
        } catch (const IoFailure& failure) {
            EXPECT_THAT(failure.what(), ::testing::HasSubstr(bad.string()));
        }
    }
}

#ifndef _WIN32
TEST_F(IdentityTest, DirectoryIsOwnerOnlyOnEveryStartAndSecretsFromCreation) {
    // Nothing may rely on the umask: neither one that widens nor one that narrows the mode.
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        TempDir scratch;
        const fs::path home = scratch.path() / "state";
        fs::copy(generated_home(), home);
        fs::remove(home / "pair-token");
        // Open to the group: the user's own directory all the same, so it is restricted.
        fs::permissions(home, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                  fs::perms::others_exec);
        const mode_t previous = ::umask(mask);
        ensure_identity(home);
        ::umask(previous);

        // The copy had its mode widened and its token recreated (a fresh directory's
        // modes are checked where one is generated).
        EXPECT_EQ(fs::status(home).permissions(), fs::perms::owner_all);
        for (const char* name : {"receiver.crt", "receiver.key", "pair-token"}) {
            EXPECT_EQ(fs::status(home / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
        }
    }
}
#endif

#ifndef _WIN32
// A directory that others use keeps its mode, its owner and its content: restricting
// it would lock them out (a shared temporary directory), and a key kept where others
// may replace files is no secret.
TEST_F(IdentityTest, DirectoriesSharedWithOthersAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* what;
        fs::perms mode;
        bool foreign_owner;
        const char* reason;
    };
    const Case cases[] = {
        {"a shared temporary directory", fs::perms::all | fs::perms::sticky_bit, false, "its sticky bit is set"},
        {"writable by everyone", fs::perms::all, false, "everyone may write in it"},
        {"sticky, owner only", fs::perms::owner_all | fs::perms::sticky_bit, false, "its sticky bit is set"},
        {"another user's", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
         true, "it belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = scratch_.path() / "shared";
        fs::create_directory(home);
        write(home / "someone-elses-file", "theirs");
        fs::permissions(home, c.mode);
        if (c.foreign_owner) {
            // Only the superuser can give a directory away; the CI runs as root.
            if (::geteuid() != 0) {
                std::printf("not run without root: %s\n", c.what);
                fs::remove_all(home);
                continue;
            }
            ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(home.c_str(), &before), 0);
        const auto content = snapshot(home);
        try {
            ensure_identity(home);
            ADD_FAILURE() << "accepted";
        } catch (const RuntimeRefusal& refusal) {
            EXPECT_THAT(vantorel::localization::describe(refusal), ::testing::HasSubstr("'" + home.string() + "'"));
            EXPECT_THAT(vantorel::localization::describe(refusal), ::testing::HasSubstr(c.reason));
        }
        struct stat after {};
        ASSERT_EQ(::stat(home.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(snapshot(home), content);
        fs::remove_all(home);
    }
}
#endif

using X509Ptr = vantorel::Owned<X509, X509_free>;
using PkeyPtr = vantorel::Owned<EVP_PKEY, EVP_PKEY_free>;
using BignumPtr = vantorel::Owned<BIGNUM, BN_free>;
using BioPtr = vantorel::Owned<BIO, BIO_free_all>;
using TimePtr = vantorel::Owned<ASN1_TIME, ASN1_TIME_free>;

BioPtr file_bio(const fs::path& path) {
    const std::string content = read(path);
    BIO* bio = BIO_new(BIO_s_mem());
    BIO_write(bio, content.data(), static_cast<int>(content.size()));
    return BioPtr(bio);
}

std::string sha256_hex(const unsigned char* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

TEST_F(IdentityTest, CertificateIsTheSelfSignedOneOfTheTable) {
    const X509Ptr certificate(PEM_read_bio_X509(file_bio(first().certificate).get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(certificate);

    EXPECT_EQ(X509_get_version(certificate.get()), 2);  // version 3

    EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
    ASSERT_NE(public_key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(public_key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(public_key), 3072);
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(public_key, OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
    const BignumPtr exponent_owner(exponent);
    EXPECT_EQ(BN_get_word(exponent), 65537u);

    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
    const ASN1_STRING* common_name = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(common_name)),
                          static_cast<std::size_t>(ASN1_STRING_length(common_name))),
              "Vantorel Receiver");
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(certificate.get())), 0);

    EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);

    const BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    ASSERT_TRUE(serial);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    EXPECT_FALSE(BN_is_zero(serial.get()));
    EXPECT_LE(BN_num_bits(serial.get()), 159);
    EXPECT_GT(BN_num_bits(serial.get()), 120) << "the serial should be random, not small";

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()),
                             X509_get0_notAfter(certificate.get())),
              1);
    EXPECT_EQ(days, 3651);
    EXPECT_EQ(seconds, 0);

    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(certificate.get(), public_key), 1);

    const PkeyPtr private_key(
        PEM_read_bio_PrivateKey(file_bio(first().key).get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(private_key);
    EXPECT_EQ(EVP_PKEY_eq(private_key.get(), public_key), 1);
    EXPECT_EQ(X509_check_private_key(certificate.get(), private_key.get()), 1);

    unsigned char* der = nullptr;
    const int der_size = i2d_X509(certificate.get(), &der);
    ASSERT_GT(der_size, 0);
    EXPECT_EQ(first().fingerprint, sha256_hex(der, static_cast<std::size_t>(der_size)));
    OPENSSL_free(der);
}

// A certificate of another kind (EC, with extensions) whose fingerprint the openssl
// tool printed into fixture.crt.sha256 ("sha256 Fingerprint=08:75:..."): ours is the
// same digest in lower case without colons, whatever the file's line ends.
TEST(CertificateFingerprint, IsWhatTheOpensslToolPrints) {
    const fs::path data = fs::path(VANTOREL_SOURCE_DIR) / "tests" / "receiver" / "identity" / "data";
    const std::string pem = read(data / "fixture.crt");
    const std::string printed = read(data / "fixture.crt.sha256");
    ASSERT_TRUE(printed.starts_with("sha256 Fingerprint=")) << printed;
    std::string expected;
    for (const char c : printed.substr(printed.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
    }
    ASSERT_EQ(expected.size(), 64u);

    std::string crlf;
    for (const char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {pem, crlf + "\r\n\n"}) {
        EXPECT_EQ(receiver::certificate_fingerprint(text), expected);
    }
}

}  // namespace

// The shared test identity was made when the build ran, so the start of validity is
// checked on a certificate made now.
TEST_F(IdentityTest, NewCertificateIsValidFromOneDayBeforeItsCreation) {
    const Identity fresh = ensure_identity(scratch_.path() / "fresh");
    const X509Ptr certificate(PEM_read_bio_X509(file_bio(fresh.certificate).get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(certificate);
    const TimePtr now(ASN1_TIME_set(nullptr, std::time(nullptr)));
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), now.get()), 1);
    const long since_not_before = days * 86400L + seconds;
    EXPECT_GE(since_not_before, 86400L);
    EXPECT_LT(since_not_before, 86400L + 600);
}
