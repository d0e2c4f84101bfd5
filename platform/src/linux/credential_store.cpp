// The credential store over the Secret Service (libsecret). libsecret's simple calls may unlock
// a collection through the system prompter and then wait for the person without limit, so this
// never asks for an unlock: it opens the service itself, takes the default collection, treats a
// missing or locked one as no store, and bounds every operation with a cancellable that fires
// after two seconds.
#include "quorin/platform/credential_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quorin::platform {
namespace {

// Covers a whole load, save or clear, not a single call: each of them makes one CallDeadline and
// hands its cancellable to the service calls it makes.
constexpr auto kCallLimit = std::chrono::seconds(2);
constexpr char kUnavailable[] = "The credential store is not available";

// The two attributes that identify an entry; the row with the null name ends the list. With
// SECRET_SCHEMA_NONE the schema's name is matched as well, so changing it would hide the entries
// already stored. It is static because callers receive a pointer to it.
const SecretSchema* entry_schema() {
  static const SecretSchema schema = {"org.quorin.CredentialEntry",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Gives up one reference, so a GObjectPtr must be handed a reference that it owns.
template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// g_error_free does not take null, but unique_ptr skips its deleter for a null pointer, so a
// call's raw error can be wrapped without a test.
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// The list owns a reference to each item, and both go together: an item taken from it must not be
// used after the list is freed.
struct ItemListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// A cancellable that a watchdog thread cancels once the time limit has passed; the watchdog ends
// as soon as the operation is done.
class CallDeadline {
 public:
  // The thread starts in the body, when the mutex, the condition variable and the flag that it
  // uses have been constructed.
  CallDeadline() : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // The predicate is tested before the first wait and after each wakeup, so a spurious wakeup
      // cancels nothing, and an operation that ended before this thread got going is noticed at
      // once.
      if (!done_changed_.wait_for(lock, kCallLimit, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  // Setting the flag under the mutex keeps the notice from falling between the watchdog's test and
  // its wait. The join must come before the members go, as the thread uses them, and destroying a
  // joinable std::thread would end the program.
  ~CallDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    watchdog_.join();
  }
  // The watchdog holds `this`, so the object must stay where it was made; deleting the copies also
  // rules out moves.
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // Borrowed: valid only while this CallDeadline lives.
  GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by mutex_
  std::thread watchdog_;
};

// A message "Timed out" gives "The credential store is not available (Timed out)."; without a
// message the sentence just ends with its full stop.
std::string error_text(const GError* error) {
  if (error == nullptr || error->message == nullptr) return kUnavailable + std::string(".");
  return std::string(kUnavailable) + " (" + error->message + ").";
}

// The service's locked flag read now, not the proxy's cached copy, which only a main loop would
// keep current. Anything but a clear "unlocked" counts as locked.
bool collection_locked(SecretCollection* collection, GCancellable* cancellable) {
  GError* raw_error = nullptr;
  // NO_AUTO_START keeps the question from launching a service. The timeout of -1 means the proxy's
  // default, so it is the cancellable that sets the two-second bound.
  GVariant* reply =
      g_dbus_proxy_call_sync(G_DBUS_PROXY(collection), "org.freedesktop.DBus.Properties.Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, &raw_error);
  ErrorPtr error(raw_error);
  if (reply == nullptr) return true;
  GVariant* boxed = nullptr;
  // Get answers with a variant inside a tuple. Unpacking it gives a new reference, so `boxed` and
  // `reply` are each released below.
  g_variant_get(reply, "(v)", &boxed);
  bool locked = true;
  if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
    locked = g_variant_get_boolean(boxed) != FALSE;
  }
  if (boxed != nullptr) g_variant_unref(boxed);
  g_variant_unref(reply);
  return locked;
}

// The default collection when it exists and is unlocked, else the reason why not.
Result<GObjectPtr<SecretCollection>, std::string> usable_collection(GCancellable* cancellable) {
  GError* raw_error = nullptr;
  GObjectPtr<SecretService> service(
      secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                              SECRET_SERVICE_LOAD_COLLECTIONS),
                              cancellable, &raw_error));
  ErrorPtr error(raw_error);
  if (service == nullptr) return unexpected(error_text(error.get()));

  // GLib expects a null error pointer on entry, and `error` already owns whatever the first call
  // left here.
  raw_error = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw_error));
  error.reset(raw_error);
  if (collection == nullptr) {
    // Null without an error means that no collection has the default alias, which is worded
    // differently from a failed call.
    if (error != nullptr) return unexpected(error_text(error.get()));
    return unexpected(std::string(kUnavailable) + " (there is no default keyring).");
  }
  if (collection_locked(collection.get(), cancellable)) {
    return unexpected(std::string(kUnavailable) + " (the default keyring is locked).");
  }
  return collection;
}

HashTablePtr entry_attributes(const std::string& service, const std::string& user) {
  // Made without free functions, so destroying the table leaves the literal keys and the borrowed
  // values alone.
  HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  // The table borrows the texts, which outlive it.
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return attributes;
}

// The entry's items in the collection, with their secrets where the service gave them.
ItemListPtr find_items(SecretCollection* collection, const std::string& service,
                       const std::string& user, GCancellable* cancellable) {
  HashTablePtr attributes = entry_attributes(service, user);
  GError* raw_error = nullptr;
  // SEARCH_ALL asks for all matches instead of the first, and LOAD_SECRETS fetches the secrets
  // along with them. The unlock flag is left out, since it could bring up the prompter.
  ItemListPtr items(secret_collection_search_sync(
      collection, entry_schema(), attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
      &raw_error));
  // A failed search leaves a null list, which is GLib's empty list, so callers walk it without a
  // special case; the error is only freed.
  ErrorPtr error(raw_error);
  return items;
}

}  // namespace

// Checks the names and does not contact the service, so success does not mean that a store or an
// entry exists.
Result<CredentialEntry, std::string> open_credential_entry(std::string_view service,
                                                           std::string_view user) {
  if (service.empty() || user.empty()) {
    return unexpected(std::string("A credential entry needs a service name and a user name."));
  }
  return CredentialEntry(std::string(service), std::string(user));
}

// Gives the first match that has a secret. Nothing is the answer both for a missing entry and for
// a store that cannot be used, and the caller cannot tell them apart.
std::optional<std::string> CredentialEntry::load() const {
  CallDeadline deadline;
  auto collection = usable_collection(deadline.get());
  if (!collection) return std::nullopt;
  ItemListPtr items = find_items(collection->get(), service_, user_, deadline.get());
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    ValuePtr value(secret_item_get_secret(item));
    // An item whose secret was not loaded, as with a locked one, is passed over for the next
    // match.
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (bytes == nullptr) continue;
    // Copied by length, so zero bytes inside the secret survive, and copied before `value`
    // releases the bytes it owns.
    return std::string(bytes, length);
  }
  return std::nullopt;
}

// The text is checked before the deadline starts, so unsuitable text is refused without a call to
// the service.
Result<void, std::string> CredentialEntry::save(std::string_view text) const {
  const auto units = utf16_length(text);
  if (!units) return unexpected(std::string("The text for the credential store is not UTF-8."));
  // Counts UTF-16 units, not bytes: an é is two bytes of UTF-8 but one unit.
  if (*units > kCredentialTextLimit) {
    return unexpected("The text is longer than the credential store keeps (" +
                      std::to_string(*units) + " UTF-16 code units, at most " +
                      std::to_string(kCredentialTextLimit) + ").");
  }
  CallDeadline deadline;
  auto collection = usable_collection(deadline.get());
  if (!collection) return unexpected(std::move(collection).error());

  HashTablePtr attributes = entry_attributes(service_, user_);
  // The size is passed because a string_view need not end in a zero byte.
  ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  // User "token" and service "app" give the label "token.app"; searches go by the attributes, not
  // by this text.
  const std::string label = user_ + "." + service_;
  GError* raw_error = nullptr;
  // REPLACE overwrites an item with the same attributes, so saving again does not pile up
  // duplicates.
  GObjectPtr<SecretItem> item(
      secret_item_create_sync(collection->get(), entry_schema(), attributes.get(), label.c_str(),
                              value.get(), SECRET_ITEM_CREATE_REPLACE, deadline.get(), &raw_error));
  ErrorPtr error(raw_error);
  if (item == nullptr) return unexpected(error_text(error.get()));
  return {};
}

// Goes through all the matches, since one left behind could be found by the next load. Failures
// are not reported to the caller.
void CredentialEntry::clear() const {
  CallDeadline deadline;
  auto collection = usable_collection(deadline.get());
  if (!collection) return;
  ItemListPtr items = find_items(collection->get(), service_, user_, deadline.get());
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // A locked item would need an unlock, which may prompt.
    if (secret_item_get_locked(item)) continue;
    // Starts as null for each item, as GLib requires. A failed delete does not stop the loop, but
    // the one deadline covers all the items together.
    GError* raw_error = nullptr;
    secret_item_delete_sync(item, deadline.get(), &raw_error);
    ErrorPtr error(raw_error);
  }
}

}  // namespace quorin::platform
