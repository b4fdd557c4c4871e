// The framing of the language server's messages: a header of lines ending
// in CR LF, of which "Content-Length: N" is required, an empty line, then a
// body of exactly N bytes.
#ifndef KIV_LSP_FRAMING_H
#define KIV_LSP_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The largest body read: a longer one is skipped as it comes, never held.
constexpr uint64_t kMaxMessageBytes = 256u << 20;
// The largest header: more without its empty line is a broken stream.
constexpr size_t kMaxHeaderBytes = 8192;
// A body this long or longer is handed over in the reader's own room,
// made for it whole once its header is read.
constexpr uint64_t kHandedOverBody = 1u << 20;
// The most bytes the server feeds at once.
constexpr size_t kReadBlock = 1u << 16;
// The first bytes of a skipped body that are kept, to find what it was:
// clients write a request's id before its parameters.
constexpr size_t kSkippedHead = 4096;

// Cuts a byte stream into message bodies; bytes are fed as they arrive.
class MessageReader {
 public:
  enum class Event {
    none,       // more bytes are needed
    message,    // *body holds the next body
    too_large,  // a body above kMaxMessageBytes is skipped whole
    unheld,     // a body that memory could not hold is skipped whole
    broken,     // the header cannot be read: no message can follow; *body says why
  };

  // Appends bytes read from the stream.
  void feed(std::string_view bytes);
  // The next event; call until none after each feed. Once broken, stays so.
  // For a skipped body, *body holds those of its first bytes (up to
  // kSkippedHead) that came with its header, and skipped_size() its size.
  Event next(std::string *body);
  uint64_t skipped_size() const { return skipped_size_; }
  // Whether the stream stopped inside a message (for its end of input).
  bool mid_message() const {
    return buffer_.size() > taken_ || state_ != State::header || skip_ > 0;
  }

 private:
  enum class State { header, body, broken };
  Event read_header(std::string *body);
  // Room for the whole body being read; false when it cannot be had.
  bool make_room();
  Event skip(Event why, std::string *body);
  std::string buffer_;  // bytes not yet taken
  size_t taken_ = 0;    // bytes of buffer_ already consumed
  State state_ = State::header;
  uint64_t length_ = 0;  // of the body being read
  uint64_t skip_ = 0;    // bytes of a skipped body still to come
  uint64_t skipped_size_ = 0;
  std::string why_;
};

// The header that goes before a body of `size` bytes.
std::string framed_header(size_t size);
// The framed form of a body: its header, then itself.
std::string framed(std::string_view body);

#endif
