#pragma once
// cpp-httplib for the tests. Debian ships it as a compiled library built with TLS and compression:
// a test that includes the header without pkg-config's defines gets classes laid out unlike the
// library's, and an optimised build then sends what it likes (a body of "null").
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "link this test with the PkgConfig cpp-httplib target, which brings the library's defines"
#endif
#include <httplib.h>
