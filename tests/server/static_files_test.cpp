// The page's files: what is served, with which headers, and what is never served.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "service/StaticFiles.h"
#include "support/TempDir.h"

namespace tetrad::service {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, because an ofstream does not create them. Binary mode keeps
// bytes such as NUL as they are. The temporary stream closes at the end of its statement, so the
// text is on disk on return, and an existing file is replaced, which the revalidation test relies
// on.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Compares names exactly, case included, and takes the first match. A missing header gives an
// empty string, so tests can use the result both for a value and for absence.
std::string Header(const api::HttpResponse& res, const std::string& name) {
    for (const auto& [n, v] : res.headers) {
        if (n == name) {
            return v;
        }
    }
    return {};
}

// Splits the path at '/' into segments: "/icons/icon.png" becomes {"icons", "icon.png"}. The path
// must not be empty, since substr(1) throws on an empty string. Dots and backslashes pass through
// untouched, so the tests can hand StaticFiles hostile segments.
api::HttpRequest Get(const std::string& path, std::string acceptEncoding = {}) {
    api::HttpRequest req;
    req.method = "GET";
    req.path = path;
    std::string rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        // Without a further slash the count is npos, and substr takes the whole remainder as the
        // last segment.
        req.segments.push_back(rest.substr(0, slash));
        if (slash == std::string::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
    }
    // "/" leaves one empty segment after the split; the root is expressed as no segments instead.
    if (req.segments.size() == 1 && req.segments[0].empty()) {
        req.segments.clear();
    }
    req.acceptEncoding = std::move(acceptEncoding);
    return req;
}

class StaticFilesTest : public ::testing::Test {
  protected:
    // outside.txt lies beside the served folder, not in it, so a path or link that escapes root_
    // would find a real file there.
    void SetUp() override {
        root_ = dir_ / "page";
        Write(root_ / "index.html", "<!doctype html>");
        // The length is given because the text begins with a NUL byte: built from the bare
        // literal, the string would be empty and the size check of 4 would fail.
        Write(root_ / "tetrad.wasm", std::string("\0asm", 4));
        Write(root_ / "tetrad.js", "var Module;");
        // Not real gzip data: a reply body of "packed" shows that the stored file was sent as it
        // stands.
        Write(root_ / "tetrad.js.gz", "packed");
        Write(root_ / "icons/icon.png", "png");
        Write(root_ / ".secret", "no");
        Write(dir_ / "outside.txt", "no");
    }
    testing::TempDir dir_;
    fs::path root_;
};

TEST_F(StaticFilesTest, FilesComeWithTheirTypes) {
    StaticFiles files(root_);
    const struct {
        const char* path;
        const char* type;
        const char* body;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<!doctype html>"},
        {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
        {"/tetrad.js", "text/javascript; charset=utf-8", "var Module;"},
        {"/icons/icon.png", "image/png", "png"},
    };
    for (const auto& c : cases) {
        const auto res = files.Answer(Get(c.path));
        // Answer gives a value that may be empty; asserting here ends the test before the lines
        // below dereference it.
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 200) << c.path;
        EXPECT_EQ(Header(*res, "Content-Type"), c.type) << c.path;
        EXPECT_EQ(res->body, c.body) << c.path;
        EXPECT_FALSE(Header(*res, "ETag").empty()) << c.path;
        EXPECT_EQ(Header(*res, "X-Content-Type-Options"), "nosniff");
    }
    const auto wasm = files.Answer(Get("/tetrad.wasm"));
    ASSERT_TRUE(wasm);
    EXPECT_EQ(Header(*wasm, "Content-Type"), "application/wasm");
    EXPECT_EQ(wasm->body.size(), 4u);
    EXPECT_EQ(Header(*files.Answer(Get("/")), "Cache-Control"), "no-cache");
    EXPECT_NE(Header(*files.Answer(Get("/")), "Content-Security-Policy").find("wasm-unsafe-eval"),
              std::string::npos);
    EXPECT_EQ(Header(*files.Answer(Get("/icons/icon.png")), "Cache-Control"),
              "public, max-age=86400");
}

// The source list of one directive of a policy, e.g. "connect-src".
std::string Directive(const std::string& policy, const std::string& name) {
    // The space after the name is part of the search, so "connect-src" is found only where a
    // source list follows it.
    const auto at = policy.find(name + " ");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + name.size() + 1;
    // For the last directive, find gives npos; npos - start is still larger than what is left, and
    // substr stops at the end of the policy.
    return policy.substr(start, policy.find(';', start) - start);
}

TEST_F(StaticFilesTest, ThePageConnectsOnlyToItsOwnOriginAndTheRelaysSocketEntries) {
    StaticFiles files(root_);
    EXPECT_EQ(Directive(Header(*files.Answer(Get("/")), "Content-Security-Policy"), "connect-src"),
              "'self'");
    files.SetConnectOrigins({"ws://127.0.0.1:7772", "wss://tetrad.example:443", "ws://[::1]:9"});
    const std::string policy = Header(*files.Answer(Get("/")), "Content-Security-Policy");
    EXPECT_EQ(Directive(policy, "connect-src"),
              "'self' ws://127.0.0.1:7772 wss://tetrad.example:443 ws://[::1]:9");
    EXPECT_EQ(Directive(policy, "script-src"), "'self' 'wasm-unsafe-eval'");
    // The script's own reply carries no policy; the header belongs to the page.
    EXPECT_TRUE(Header(*files.Answer(Get("/tetrad.js")), "Content-Security-Policy").empty());

    // Nothing but a socket origin goes in: a policy cannot be widened or cut short through it.
    for (const char* bad :
         {"ws:", "wss://", "https://tetrad.example", "ws://a; script-src *", "ws://a b", "*"}) {
        EXPECT_THROW(files.SetConnectOrigins({bad}), std::invalid_argument) << bad;
    }
    // Each refused call left the earlier list in place: the policy is the same text as before the
    // loop.
    EXPECT_EQ(Header(*files.Answer(Get("/")), "Content-Security-Policy"), policy);
}

TEST_F(StaticFilesTest, TheStoredGzipGoesOnlyToClientsThatTakeIt) {
    StaticFiles files(root_);
    // An absent header means the plain file. In the third case gzip is accepted although br is
    // preferred, and a weight of 0 refuses a coding even when it is named or matched by "*".
    const struct {
        const char* accept;
        bool packed;
    } cases[] = {
        {"", false},         {"gzip, deflate, br", true}, {"br;q=1.0, gzip;q=0.5", true},
        {"gzip;q=0", false}, {"identity", false},         {"*", true},
        {"*;q=0", false},
    };
    for (const auto& c : cases) {
        const auto res = files.Answer(Get("/tetrad.js", c.accept));
        ASSERT_TRUE(res) << c.accept;
        EXPECT_EQ(res->body, c.packed ? "packed" : "var Module;") << c.accept;
        EXPECT_EQ(Header(*res, "Content-Encoding"), c.packed ? "gzip" : "") << c.accept;
        // Expected on the plain reply too, so that a cache holding it does not hand it to clients
        // that asked for another form.
        EXPECT_EQ(Header(*res, "Vary"), "Accept-Encoding") << c.accept;
        EXPECT_EQ(Header(*res, "Content-Type"), "text/javascript; charset=utf-8");
    }
    // The two forms are two tags: a cache never takes one for the other.
    EXPECT_NE(Header(*files.Answer(Get("/tetrad.js", "gzip")), "ETag"),
              Header(*files.Answer(Get("/tetrad.js")), "ETag"));
}

TEST_F(StaticFilesTest, ARevalidationOfAnUnchangedFileIsNotModified) {
    StaticFiles files(root_);
    const auto first = files.Answer(Get("/tetrad.wasm"));
    ASSERT_TRUE(first);
    auto again = Get("/tetrad.wasm");
    // The matching tag stands second in the list, after a weak one that does not match, so the
    // whole list has to be looked at.
    again.ifNoneMatch = "W/\"other\", " + Header(*first, "ETag");
    const auto second = files.Answer(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 304);
    EXPECT_TRUE(second->body.empty());

    // The new text has 11 bytes instead of 4, so the file differs in length even if both writes
    // fall on the same timestamp. The request still carries the old tag and must now get the full
    // body.
    Write(root_ / "tetrad.wasm", "a new build");
    const auto third = files.Answer(again);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 200);
    EXPECT_EQ(third->body, "a new build");
}

TEST_F(StaticFilesTest, NothingOutsideTheFolderNorHiddenNorMissing) {
    fs::create_symlink(dir_ / "outside.txt", root_ / "link.txt");
    // The limit is 1024 bytes here, so the 2048 bytes of big.data are too many although the file
    // lies in the folder.
    StaticFiles files(root_, 1024);
    Write(root_ / "big.data", std::string(2048, 'x'));
    // The last path reaches the server as one segment holding backslashes, because Get splits at
    // '/' alone. "/icons" is a folder, which is not served as a file.
    for (const char* path : {"/../outside.txt", "/icons/../../outside.txt", "/.secret", "/link.txt",
                             "/missing.js", "/icons", "/big.data", "/a\\..\\outside.txt"}) {
        EXPECT_FALSE(files.Answer(Get(path))) << path;
    }
    auto post = Get("/index.html");
    // The same path is served for GET, so the method alone causes the refusal.
    post.method = "POST";
    EXPECT_FALSE(files.Answer(post));
    EXPECT_THROW(StaticFiles(dir_ / "no-such-folder"), std::runtime_error);
}

}  // namespace
}  // namespace tetrad::service
