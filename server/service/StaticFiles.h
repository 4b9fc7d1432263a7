#pragma once
// The game's page served beside the API (tetrad-services --web-root DIR): the files of one folder
// by GET and HEAD, each with its type (application/wasm included), an ETag that answers a
// revalidation with 304, and a stored FILE.gz sent as it is to a client that takes gzip. Only
// regular files under the folder are served: no dot files, no path that climbs out, no link
// that leads out of it, nothing over the size cap.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/HttpServer.h"

namespace tetrad::service {

class StaticFiles {
  public:
    // Throws std::runtime_error when `root` is not a readable folder.
    explicit StaticFiles(const std::filesystem::path& root,
                         std::uintmax_t maxFileBytes = std::uintmax_t{64} * 1024 * 1024);

    // The answer for a GET of a file under the folder; nothing when the request is not one
    // (the API's 404 answers it then).
    std::optional<api::HttpResponse> Answer(const api::HttpRequest& request) const;

    const std::filesystem::path& Root() const { return root_; }

    // What the page may connect to besides its own origin: the relay's socket entries
    // ("ws://HOST:PORT", "wss://HOST:PORT"). Throws std::invalid_argument for anything else.
    void SetConnectOrigins(std::vector<std::string> origins);

  private:
    std::filesystem::path root_;  // canonical
    std::uintmax_t maxFileBytes_;
    std::string policy_;  // the page's Content-Security-Policy
};

// The Content-Type sent for a file name ("application/wasm" for .wasm, ...).
std::string ContentTypeFor(std::string_view fileName);
// Whether an Accept-Encoding value takes `coding` (a q of 0 refuses it).
bool AcceptsEncoding(std::string_view acceptEncoding, std::string_view coding);

}  // namespace tetrad::service
