// The scanner side's run-time text translator: message.msg maps a source
// text to its translation, in segments named by "[name]" header lines.
// Every box, status line and dialog of the data source passes its texts
// through the module's one catalogue; a text it does not know is shown as
// written.
//
// The file is read whole and parsed in place: texts are terminated inside
// the buffer, never copied. Each segment keeps its entries sorted by the
// byte length of their source, so a lookup compares only the entries of
// the text's own length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"

namespace mfp::scanner {

class MessageCatalog {
 public:
  struct Entry {
    char* source;  // escapes replaced
    char* target;  // escapes replaced once, when the entry is read
    std::int32_t length;  // byte length of source
  };
  struct Segment {
    const char* name;
    std::vector<Entry> entries;  // non-decreasing length; of equal lengths, the later-read first
  };

  // codePage: the code page whose double-byte characters the parser steps
  // over whole (CP_ACP, the machine's, by default).
  explicit MessageCatalog(UINT codePage = CP_ACP) : codePage_(codePage) {}
  MessageCatalog(const MessageCatalog&) = delete;
  MessageCatalog& operator=(const MessageCatalog&) = delete;

  static constexpr const char* kDefaultSegmentName = "First Default Segment";

  // Reads and parses a file (an ANSI path of the Windows tree); 1 when it
  // was read whole, 0 when it cannot be opened or read (the catalogue is
  // then unchanged). A file whose content was loaded before adds nothing.
  int Load(const char* path);
  // Parses bytes as a file's content (the catalogue keeps its own copy).
  int LoadContent(const char* bytes, std::size_t size);

  // The translation of `text`, or `text` itself; the result has its
  // escapes replaced (in `text` itself when nothing matched). With a
  // segment name, that segment (the first of that name, else the first
  // segment) and then the first segment are searched; without, every
  // segment in order.
  char* Translate(char* text, const char* segment = nullptr);
  // 1 and the target in *out when a segment's entries hold `text` (without
  // regard to case), else 0 and `text`.
  int FindInSegment(char* text, char** out, const Segment& segment) const;
  // String `id` of the calling module, translated into `buffer`: its
  // length plus one, or 0 (buffer untouched) when the string is missing or
  // does not fit in `capacity` bytes with its terminator.
  int LoadString(UINT id, char* buffer, std::int16_t capacity, HINSTANCE module = nullptr);

  // The window's text, each child's (combo and list boxes item by item)
  // and its menu.
  void TranslateWindow(HWND window, const char* segment = nullptr);
  // 1, or 0 when the menu or window is missing.
  int TranslateMenu(HMENU menu, HWND owner, const char* segment = nullptr);
  // 1 when the box had items and its selection could be set back.
  int TranslateComboBox(HWND window, const char* segment = nullptr);
  // 1 when the box had items.
  int TranslateListBox(HWND window, const char* segment = nullptr);

  // Replaces \n, \t, \", \v and \a in place, each kind over the whole text
  // in turn, byte by byte; returns the new length.
  static int UnescapeText(char* text);

  const std::vector<std::unique_ptr<Segment>>& segments() const { return segments_; }

 private:
  void Parse(char* begin, char* end);
  void AddEntry(char* source, char* target);
  const Segment* FindSegment(const char* name) const;
  std::string TranslateCopy(const std::string& text, const char* segment);

  UINT codePage_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<std::string> loadedContents_;  // each file's bytes as read (the buffers are terminated in place)
  std::vector<std::unique_ptr<Segment>> segments_;
};

// The module's one catalogue (each deliverable that links this module has
// its own).
MessageCatalog& TheMessageCatalog();

}  // namespace mfp::scanner
