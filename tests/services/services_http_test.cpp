/*
 * Checks the text helpers around service calls with fixed inputs. DescribeErrorBody must turn a
 * raw reply body into a short printable line, and ParseBaseUrl must either split a URL into an
 * origin and a path prefix or throw with a reason. The URL cases are tables, with each row traced
 * by its input, so a failure names the text that caused it.
 */
#include "platform/services/ServicesHttp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tetrad::services {
namespace {

using ::testing::HasSubstr;

TEST(ServicesHttp, ErrorBodiesBecomeOneSafeLine) {
    EXPECT_EQ(DescribeErrorBody(R"({"error": "the lobby is full"})"), "the lobby is full");
    // CR, LF and ESC each become one space, so two spaces follow "Bad" and one precedes "[31m".
    EXPECT_EQ(DescribeErrorBody("Bad\r\nGateway\x1b[31m"), "Bad  Gateway [31m");
    // The error value is not a string, so the whole body is shown instead.
    EXPECT_EQ(DescribeErrorBody(R"({"error": 5})"), R"({"error": 5})");
    // Each invalid byte gives one question mark, while a well-formed three-byte character passes
    // through.
    EXPECT_EQ(DescribeErrorBody("bad \xff\xc3 byte \xe6\xbb\xa1"), "bad ?? byte 满");
    EXPECT_EQ(DescribeErrorBody(""), "");
    std::string longText;
    for (int i = 0; i < 200; ++i) {
        longText += "满";  // three bytes each
    }
    const std::string cut = DescribeErrorBody(R"({"error": ")" + longText + R"("})");
    // The limit counts bytes: 300 of the 600 are kept, which is 100 whole characters.
    EXPECT_EQ(cut, longText.substr(0, 300) + "...");
}

TEST(ServicesHttp, ServicesUrls) {
    struct Good {
        const char* text;
        const char* schemeHostPort;
        const char* prefix;
    };
    // A missing port is filled in from the scheme, 80 or 443, and a trailing slash leaves the
    // prefix.
    for (const Good& g :
         {Good{"http://127.0.0.1:8780", "http://127.0.0.1:8780", ""},
          Good{"HTTP://localhost/", "http://localhost:80", ""},
          Good{"https://svc.example.org/api/v1/", "https://svc.example.org:443", "/api/v1"},
          Good{"http://[::1]:9000/x", "http://[::1]:9000", "/x"}}) {
        SCOPED_TRACE(g.text);
        const BaseUrl url = ParseBaseUrl(g.text);
        EXPECT_EQ(url.SchemeHostPort(), g.schemeHostPort);
        EXPECT_EQ(url.pathPrefix, g.prefix);
    }
    struct Bad {
        const char* text;
        const char* why;
    };
    for (const Bad& b :
         {Bad{"127.0.0.1:8780", "expected http://HOST[:PORT][/PATH]"},
          Bad{"ftp://host", "the scheme must be http or https"},
          Bad{"http://user:pw@host", "credentials in the URL are not allowed"},
          Bad{"http://host:0", "the port must be a number from 1 to 65535"},
          Bad{"http://host:65536", "the port must be a number from 1 to 65535"},
          Bad{"http://host:80a", "the port must be a number from 1 to 65535"},
          Bad{"http://host:", "empty port"}, Bad{"http://:80", "missing or malformed host"},
          Bad{"http://ho st", "missing or malformed host"},
          Bad{"http://[::1", "unterminated IPv6 address"},
          Bad{"http://host/?q=1", "a query or fragment is not allowed"},
          Bad{"http://host/a b", "the path must not hold spaces"}}) {
        SCOPED_TRACE(b.text);
        try {
            ParseBaseUrl(b.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(b.why));
        }
    }
}

}  // namespace
}  // namespace tetrad::services
