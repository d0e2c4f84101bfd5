#include "quorin/games/pack_update.h"

#include <memory>
#include <string_view>
#include <utility>

#include "quorin/games/envelope.h"
#include "quorin/games/json_member_writers.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/rejection_field.h"
#include "quorin/games/saves.h"
#include "quorin/games/start_check.h"
#include "quorin/platform/os_error.h"

namespace quorin::games {
namespace {

constexpr std::string_view kNotConfigured = "Pack downloads are not configured in this build yet.";
constexpr std::string_view kLeaveTheRoom = "Leave the room before checking for a new pack.";

Rejection unavailable(std::string detail) {
  return Rejection{RejectionKind::unavailable, std::move(detail)};
}

// `current` is read at the moment of the refusal, so it shows what the person has now.
PackRejected refusal(const PackStore& store, std::optional<std::uint64_t> version,
                     Rejection reason) {
  std::string message = rejection_sentence(reason);
  return PackRejected{version, std::move(reason), std::move(message), read_state(store).current};
}

// The refusal goes into the history first; a history that cannot be written must not hide the
// refusal itself, so that failure is dropped.
PackRejected recorded_refusal(const PackStore& store, const StoreLock& lock,
                              std::optional<std::uint64_t> version, Rejection reason) {
  (void)reject_pack(store, lock, version, reason);
  return refusal(store, version, std::move(reason));
}

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// C++20 deduces aggregate bases itself, but clang 14 does not yet.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

// The locks are declared room first, store second, so that every return releases the store lock
// before the room lock.
PackUpdateOutcome update_pack(const Games& games) {
  const PackStore& store = games.store();
  const PackSource* source = games.pack_source();
  if (source == nullptr) {
    return refusal(store, std::nullopt, unavailable(std::string(kNotConfigured)));
  }

  // The lock's own message ("The room is already open.") would not tell the person what to do.
  auto room_lock = lock_room(games.saves());
  if (!room_lock) return refusal(store, std::nullopt, unavailable(std::string(kLeaveTheRoom)));

  auto store_lock = lock_store(store);
  if (!store_lock) {
    return refusal(store, std::nullopt,
                   unavailable("The pack store is busy (" +
                               platform::os_error_text(store_lock.error()) + ")."));
  }

  auto envelope = source->latest(kGame);
  if (!envelope) return refusal(store, std::nullopt, unavailable(std::move(envelope).error()));

  auto manifest = verify_envelope(store.keys, *envelope);
  if (!manifest) {
    return recorded_refusal(store, *store_lock, std::nullopt, std::move(manifest).error());
  }
  if (auto fits = check_manifest(*manifest, store.profile); !fits) {
    return recorded_refusal(store, *store_lock, std::nullopt, std::move(fits).error());
  }

  const std::uint64_t version = manifest->version;
  const State state = read_state(store);
  if (version <= newest_version(state)) return PackNothingNewer{state.current};

  auto download = source->download(kGame, *manifest);
  if (!download) return refusal(store, version, unavailable(std::move(download).error()));
  auto staged = [&] {
    // The download is closed as soon as the copy ends, whatever became of it.
    const std::unique_ptr<ByteReader> reader = std::move(download).value();
    return install_pack(store, *envelope, *reader);
  }();
  if (!staged) return recorded_refusal(store, *store_lock, version, std::move(staged).error());

  auto checked = run_start_check(games.player(), StoredPack{staged->manifest(), staged->pack()},
                                 games.data_folder() / "check", kStartCheckTimeout);
  // On a failed check `staged` goes with the return, and with it the staging folder.
  if (!checked) {
    return recorded_refusal(store, *store_lock, version,
                            Rejection{RejectionKind::failed_to_start, std::move(checked).error()});
  }

  std::string label = staged->manifest().label;
  auto committed = commit_install(store, *store_lock, std::move(staged).value(), kSourceDownloaded);
  if (!committed) {
    return refusal(store, version,
                   unavailable("Could not install the pack (" +
                               platform::os_error_text(committed.error()) + ")."));
  }
  return PackInstalled{version, std::move(label), committed->previous};
}

Result<nlohmann::json, std::string> write_pack_update_outcome(const PackUpdateOutcome& outcome) {
  nlohmann::json object;
  Result<void, std::string> written = std::visit(
      Overloaded{
          [&](const PackInstalled& installed) -> Result<void, std::string> {
            QUORIN_TRY_VOID(serialize_field_str(object, "outcome", "installed"));
            QUORIN_TRY_VOID(serialize_field_u64(object, "version", installed.version));
            QUORIN_TRY_VOID(serialize_field_string(object, "label", installed.label));
            return serialize_field_opt_u64(object, "previous", installed.previous);
          },
          [&](const PackNothingNewer& nothing_newer) -> Result<void, std::string> {
            QUORIN_TRY_VOID(serialize_field_str(object, "outcome", "nothing-newer"));
            return serialize_field_opt_u64(object, "current", nothing_newer.current);
          },
          [&](const PackRejected& rejected) -> Result<void, std::string> {
            QUORIN_TRY_VOID(serialize_field_str(object, "outcome", "rejected"));
            QUORIN_TRY_VOID(serialize_field_opt_u64(object, "version", rejected.version));
            QUORIN_TRY_VOID(serialize_field_rejection(object, "reason", rejected.reason));
            QUORIN_TRY_VOID(serialize_field_string(object, "message", rejected.message));
            return serialize_field_opt_u64(object, "current", rejected.current);
          },
      },
      outcome);
  if (!written) return unexpected(std::move(written).error());
  return object;
}

}  // namespace quorin::games
