// InputContextStore: the decoder's copy of the text around the cursor
// between requests. The application and the decoder both edit that text;
// the store tells which requests are stale, numbers every change with a
// version the application echoes back, answers an application that has not
// seen the latest change from the context before it, computes the client
// diff of each change and prunes the context when it grows too large.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_STORE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_STORE_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder_operation.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class InputContextStoreInterface {
 public:
  virtual ~InputContextStoreInterface() = default;

  // A request is stale when its request_order is below the last accepted
  // change's (signed 64-bit; equal orders are accepted). Stale requests are
  // not errors: they are logged at severity info with the operation's name
  // and versions only, never any text.
  //
  // False for a stale request (*context untouched). Otherwise the stored
  // shift state becomes the metadata's, and *context is the current context,
  // or the one before the latest change when the client's version is behind.
  // The store lends the context it holds: it never changes a context it has
  // lent, and replaces it whole instead.
  virtual bool AcceptClientContext(DecoderOperation operation,
                                   const DecoderRequestMetadata& metadata,
                                   std::shared_ptr<const InputContext>* context) = 0;
  // As above, into a copy of the caller's own.
  bool AcceptClientContext(DecoderOperation operation, const DecoderRequestMetadata& metadata,
                           InputContext* context);
  // The current context; the copy kept before the latest pruning when the
  // request asks for it and keeping is on. That copy is handed out once.
  virtual GetInputContextResponse GetInputContext(const GetInputContextRequest& request) = 0;
  // The current context and the history, newest first, every text masked.
  virtual GetDebugInputContextResponse GetDebugInputContext() = 0;
  // Replaces the context whole (no staleness check, no pruning); returns the
  // new version.
  virtual int32_t StoreInputContext(const InputContext& context,
                                    const DecoderRequestMetadata& metadata) = 0;
  // Records `updated` as the change of `accepted` and fills *diff with the
  // difference and the new version; a stale request only gets the version.
  // The store keeps `updated` as it is, so it takes it: afterwards it holds
  // something unspecified (the store's own older copy, say).
  virtual void ApplyClientUpdate(DecoderOperation operation,
                                 std::shared_ptr<const InputContext> accepted,
                                 InputContext&& updated, const DecoderRequestMetadata& metadata,
                                 bool keep_suggestions, ClientDiff* diff) = 0;
  // As above, taking both contexts.
  void ApplyClientUpdate(DecoderOperation operation, InputContext&& accepted,
                         InputContext&& updated, const DecoderRequestMetadata& metadata,
                         bool keep_suggestions, ClientDiff* diff);
  // As ApplyClientUpdate, answering with the old and new selected texts.
  virtual void ApplyRecapitalizeUpdate(const InputContext& accepted, const InputContext& updated,
                                       const DecoderRequestMetadata& metadata,
                                       RecapitalizeSelectionResponse* response) = 0;
};

class InputContextStore : public InputContextStoreInterface {
 public:
  // `decoding_context` is not owned and must outlive the store.
  explicit InputContextStore(const DecodingContext* decoding_context);
  ~InputContextStore() override;

  InputContextStore(const InputContextStore&) = delete;
  InputContextStore& operator=(const InputContextStore&) = delete;

  using InputContextStoreInterface::AcceptClientContext;
  using InputContextStoreInterface::ApplyClientUpdate;

  bool AcceptClientContext(DecoderOperation operation, const DecoderRequestMetadata& metadata,
                           std::shared_ptr<const InputContext>* context) override;
  GetInputContextResponse GetInputContext(const GetInputContextRequest& request) override;
  GetDebugInputContextResponse GetDebugInputContext() override;
  int32_t StoreInputContext(const InputContext& context,
                            const DecoderRequestMetadata& metadata) override;
  void ApplyClientUpdate(DecoderOperation operation, std::shared_ptr<const InputContext> accepted,
                         InputContext&& updated, const DecoderRequestMetadata& metadata,
                         bool keep_suggestions, ClientDiff* diff) override;
  void ApplyRecapitalizeUpdate(const InputContext& accepted, const InputContext& updated,
                               const DecoderRequestMetadata& metadata,
                               RecapitalizeSelectionResponse* response) override;

 private:
  bool IsStale(const DecoderRequestMetadata& metadata) const;  // under mutex_
  void RecordChange(const InputContext& accepted, const InputContext& updated,
                    const DecoderRequestMetadata& metadata);  // under mutex_
  // The version and request order of a change just recorded.
  void RecordOrder(const DecoderRequestMetadata& metadata);  // under mutex_
  void PruneIfNeeded();                                        // under mutex_
  void PushHistory(const InputContext& context);               // under mutex_
  // *context itself when nobody else holds it, else a copy put in its place.
  static InputContext* Writable(std::shared_ptr<const InputContext>* context);  // under mutex_

  // Never null. Lent to requests between their acceptance and their update
  // (a key press's accepted context becomes the store's previous one
  // without a copy), so changed only through Writable.
  std::shared_ptr<const InputContext> current_;
  std::shared_ptr<const InputContext> previous_;
  // sides_[current_side_] is the client-diff side of current_'s content
  // (its shift state aside, which the side does not read), worked out by
  // the diff that recorded it: the next change is nearly always of
  // current_ itself. Only valid while current_side_valid_. The other
  // side's strings are reused for the next one.
  ClientDiffSide sides_[2];
  int current_side_ = 0;
  bool current_side_valid_ = false;
  InputContext unpruned_;
  std::deque<InputContext> history_;  // newest first
  int32_t version_ = 0;
  int64_t last_request_order_ = 0;
  // Every operation may be called concurrently; mutex_ is a leaf lock.
  // Between AcceptClientContext and ApplyClientUpdate of one request it is
  // released; a change recorded in between is ordered by request_order.
  base::Mutex mutex_;
  const DecodingContext* const decoding_context_;
};

// A copy of the context with the same structure, indices, flags, types,
// scores and ids, and every text masked character by character: lower-case
// letters "a", upper-case "A", white space " ", ASCII digits "0", the ASCII
// characters ! , . : ; ? @ kept, anything else "*". Key codes of touch
// points are masked the same way. Dynamic key mappings and the candidate
// counter are not copied.
InputContext MaskedInputContext(const InputContext& context);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_STORE_H_
