/*
 * Resets the option records and reads option texts. SplitOptionText turns a text into lower-cased
 * name and value pairs. OptionActionFor looks a name up in PathRules for one of the three reading
 * paths. ApplyOptionText then sends each pair to the dispatcher or to the collected list, as that
 * action says. Names missing from the table are dispatched on the input and before-open paths and
 * skipped per stream. CollectedValue reads back the first collected value of a name.
 */
#include "FFEncode_options.h"

#include "MyUtils.h"

#include <algorithm>
#include <string_view>

// Assigning a value-initialised record restores every member to its declared default, such as
// NoTimestamp or -1.
void ResetInputOptions(TInputOptions& options) { options = TInputOptions{}; }

void ResetOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

namespace {

// Only A to Z change; other bytes, including non-ASCII ones, are kept as written.
std::string LowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Every line break and every "<CRLF>" (exactly these six upper-case
// characters) becomes one line feed.
std::string NormaliseLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  constexpr std::string_view Marker = "<CRLF>";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\r') {
      out += '\n';
      // A CR LF pair is consumed as one break, so "a\r\nb" gives "a\nb" and not an extra blank
      // line.
      i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (text.compare(i, Marker.size(), Marker) == 0) {
      out += '\n';
      i += Marker.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct TPathRule {
  std::string_view Name;
  TOptionAction Input, OutputBeforeOpen, PerStream;
};

using A = TOptionAction;
// Codec, preset, frame-size and filter lines are kept for the streams, and the new* lines only
// start streams.
constexpr TPathRule PathRules[] = {
    {"newaudio", A::Skip, A::Skip, A::StartStream},
    {"newvideo", A::Skip, A::Skip, A::StartStream},
    {"newsubtitle", A::Skip, A::Skip, A::StartStream},
    {"apre", A::Skip, A::Collect, A::Consume},
    {"vpre", A::Skip, A::Collect, A::Consume},
    {"spre", A::Skip, A::Collect, A::Consume},
    {"vf", A::Skip, A::Collect, A::Consume},
    {"vfilters", A::Skip, A::Collect, A::Consume},
    {"acodec", A::Dispatch, A::Collect, A::Consume},
    {"vcodec", A::Dispatch, A::Collect, A::Consume},
    {"scodec", A::Dispatch, A::Collect, A::Consume},
    {"s", A::Dispatch, A::Collect, A::Consume},
};

}  // namespace

std::vector<TOptionLine> SplitOptionText(const std::string& text) {
  std::vector<TOptionLine> lines;
  std::string rest = NormaliseLineEnds(std::string(TrimText(text)));
  std::size_t pos = 0;
  while (pos < rest.size()) {
    auto nl = rest.find('\n', pos);
    if (nl == std::string::npos) nl = rest.size();
    const std::string line = rest.substr(pos, nl - pos);
    const auto eq = line.find('=');
    if (eq == std::string::npos)
      lines.emplace_back(LowerAscii(line), std::string());
    else
      lines.emplace_back(LowerAscii(line.substr(0, eq)), line.substr(eq + 1));
    // After the last line nl equals the size, so pos passes the end and the loop stops.
    pos = nl + 1;
  }
  // A text that ends in a line break after trimming cannot occur, but a text
  // like "a=1\n\nb=2" keeps its middle blank line.
  return lines;
}

TOptionAction OptionActionFor(TOptionPath path, const std::string& name) {
  for (const auto& rule : PathRules) {
    if (rule.Name != name) continue;
    switch (path) {
      case TOptionPath::Input: return rule.Input;
      case TOptionPath::OutputBeforeOpen: return rule.OutputBeforeOpen;
      case TOptionPath::PerStream: return rule.PerStream;
    }
  }
  return path == TOptionPath::PerStream ? A::Skip : A::Dispatch;
}

void ApplyOptionText(const std::string& text, TOptionPath path, const TOptionDispatcher& dispatch,
                     std::vector<std::string>* collected) {
  for (const auto& [name, value] : SplitOptionText(text)) {
    switch (OptionActionFor(path, name)) {
      case A::Dispatch:
        dispatch(name, value);
        break;
      case A::Collect:
        // With a null list, Collect lines are dropped just like Skip lines.
        if (collected && !value.empty())
          collected->push_back((name == "vfilters" ? std::string("vf") : name) + "=" + value);
        break;
      default:
        break;
    }
  }
}

std::string CollectedValue(const std::vector<std::string>& collected, const std::string& name) {
  const std::string prefix = name + "=";
  for (const auto& line : collected)
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  return {};
}
