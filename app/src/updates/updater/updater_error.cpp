/*
 * Sorts libcurl result codes into the updater's error kinds and turns an error into the person's
 * sentence. The sentence is chosen by kind alone, and the error's own text is appended for
 * transfer, network, signature and other failures, whose kind says too little by itself.
 */
#include "updates/updater/updater_error.h"

#include <utility>

namespace quorin::updates {

UpdaterError http_client_error(CURLcode code, std::string text) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {UpdaterErrorKind::timed_out, std::move(text)};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {UpdaterErrorKind::unreachable, std::move(text)};
    // TLS failures, too many redirects and a broken transfer all land here, so the text is what
    // tells them apart.
    default:
      return {UpdaterErrorKind::transfer, std::move(text)};
  }
}

UpdaterError updater_error(UpdaterErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}

std::string update_error_message(const UpdaterError& error) {
  constexpr char kUnreachable[] =
      "Quorin could not reach the update service. Check the connection, then try again.";
  switch (error.kind) {
    case UpdaterErrorKind::no_valid_release:
      return "The update feed names no release for this computer.";
    case UpdaterErrorKind::timed_out:
      return "The update download took too long. Check the connection, then try again.";
    case UpdaterErrorKind::unreachable:
      return kUnreachable;
    case UpdaterErrorKind::transfer:
      return "The update download did not finish. Try again. (" + error.text + ")";
    case UpdaterErrorKind::network:
      // The std::string comes first because two character arrays cannot be joined with +.
      return std::string(kUnreachable) + " (" + error.text + ")";
    case UpdaterErrorKind::signature:
      return "The downloaded installer is not signed for this version of Quorin and was not "
             "installed. (" +
             error.text + ")";
    // Leaves the switch for the general sentence below, which also ends the function for a value
    // outside the enumeration.
    case UpdaterErrorKind::other:
      break;
  }
  return "The update could not be prepared: " + error.text;
}

}  // namespace quorin::updates
