// A first start killed at each of its file-system steps, then started again: every
// state it leaves is either a full identity or the refused half identity (T1037),
// never an empty or torn file.
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "localization/localization.hpp"
#include "receiver/identity/identity.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vantorel::receiver::ensure_identity;

namespace {

std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whether the key file holds the private key of the certificate file.
bool key_matches_certificate(const fs::path& key_path, const fs::path& certificate_path) {
    using Bio = vantorel::Owned<BIO, BIO_free_all>;
    using Key = vantorel::Owned<EVP_PKEY, EVP_PKEY_free>;
    using Certificate = vantorel::Owned<X509, X509_free>;
    const std::string key_pem = content_of(key_path);
    const std::string certificate_pem = content_of(certificate_path);
    const Bio key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    const Bio certificate_bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    const Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    const Certificate certificate(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
    return key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1;
}

TEST(IdentityCrash, EveryKilledFirstStartLeavesAFullStartOrTheHalfIdentity) {
    // Each step that puts bytes or names on disk: the kill lands on its N-th call.
    for (const char* call : {"write", "fsync", "link", "unlink"}) {
        int kills = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
            vantorel::test::TempDir scratch;
            const fs::path home = scratch.path() / "state";
            const std::string inject = "inject=" + std::string(call) + ":signal=KILL:when=" + std::to_string(n);
            const auto first = vantorel::test::run_to_end(
                STRACE, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + std::string(call), "-e", inject,
                           FIRST_START, home.string()},
                // The leak checker of a sanitizer build cannot run under a tracer.
                {"ASAN_OPTIONS=detect_leaks=0"});
            if (first.status == 0) break;  // past its last such call: nothing left to kill
            ASSERT_EQ(first.status, 128 + 9) << "strace: " << first.err;
            ++kills;

            try {
                const auto identity = ensure_identity(home);
                EXPECT_TRUE(key_matches_certificate(identity.key, identity.certificate));
                EXPECT_GE(identity.token.size(), 43u);
                const auto again = ensure_identity(home);
                EXPECT_EQ(again.fingerprint, identity.fingerprint);
                EXPECT_EQ(again.token, identity.token);
            } catch (const vantorel::RuntimeRefusal& refusal) {
                EXPECT_EQ(vantorel::localization::describe(refusal), vantorel::localization::t("T1037"));
                EXPECT_TRUE(fs::exists(home / "receiver.key"));
                EXPECT_FALSE(fs::exists(home / "receiver.crt"));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "neither a full start nor the half identity: " << e.what();
            }
        }
        EXPECT_GT(kills, 0) << call << " was never reached: the test proves nothing about it";
    }
}

// A state directory made by a first start is owner-only from its creation and is
// flushed into its parent (and so is every parent made for it) before anything is
// put inside it: a power cut cannot lose the directory that holds the identity.
TEST(IdentityCrash, NewDirectoriesAreFlushedIntoTheirParentsBeforeTheyAreFilled) {
    vantorel::test::TempDir scratch;
    const fs::path parent = scratch.path() / "new parent";
    const fs::path home = parent / "state";
    const fs::path trace = scratch.path() / "trace";
    const auto first = vantorel::test::run_to_end(
        STRACE, {"-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=mkdir,mkdirat,fsync,openat", FIRST_START,
                 home.string()},
        {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(first.status, 0) << first.err;

    // Each made directory, then a flush of the directory it was made in, then the next
    // step; the first file of the identity only after the last of them.
    std::vector<std::string> steps;
    bool filled = false;
    std::istringstream lines(content_of(trace));
    for (std::string line; std::getline(lines, line);) {
        const auto has = [&](const std::string& part) { return line.find(part) != std::string::npos; };
        const auto quoted = [&](const fs::path& path) { return has("\"" + path.string() + "\""); };
        const auto named = [&](const fs::path& path) { return has("<" + path.string() + ">"); };
        if (line.find("mkdir") != std::string::npos && quoted(parent)) steps.push_back("made parent");
        if (line.find("mkdir") != std::string::npos && quoted(home)) {
            steps.push_back(line.find("0700") != std::string::npos ? "made home 0700" : "made home: " + line);
        }
        if (line.find("fsync(") != std::string::npos && named(scratch.path())) steps.push_back("flushed scratch");
        if (line.find("fsync(") != std::string::npos && named(parent)) steps.push_back("flushed parent");
        if (line.find("openat(") != std::string::npos && line.find("O_CREAT") != std::string::npos &&
            line.find(home.string() + "/") != std::string::npos && !filled) {
            steps.push_back("first file");
            filled = true;
        }
    }
    ASSERT_GE(steps.size(), 5u) << content_of(trace);
    steps.resize(5);
    EXPECT_EQ(steps, (std::vector<std::string>{"made parent", "flushed scratch", "made home 0700", "flushed parent",
                                               "first file"}));
}

}  // namespace
