// The .param text parser.
//
// Tokenisation follows the format's scanf-style reading: items are runs of non-whitespace,
// line breaks carry no meaning, and a layer's key=value list ends at the first item that does
// not start with "<integer>=". Unlike the format's reference reader, a tab ends a value like a
// space does, so a tab-separated file keeps all its keys.
#include "nn/param_parser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace nn {

namespace {

// '\r' is whitespace, so files with CRLF line ends tokenise like those with LF; the line counter
// looks at '\n' alone and counts such a break once. The comparisons do not depend on the locale
// and also hold for bytes that are negative as char.
bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// ASCII only: a value that starts with '_' or a non-ASCII byte is not taken as a string by
// read_value and fails there as a number.
bool is_letter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// "[+-]?digits"
bool parse_int_token(const std::string& tok, int32_t& out)
{
    size_t i = 0;
    bool negative = false;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
        negative = tok[i++] == '-';
    if (i == tok.size())
        return false;
    // 64 bits leave room for the digit that goes past the int32 range: v is at most 2^31 when it
    // is multiplied by 10, because the check in the loop stops anything larger.
    int64_t v = 0;
    for (; i < tok.size(); i++) {
        if (!is_digit(tok[i]))
            return false;
        v = v * 10 + (tok[i] - '0');
        // 2^31 itself must pass here because the sign is applied later: "-2147483648" is valid,
        // while "2147483648" is refused by the range check after the loop.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return false;
    out = int32_t(v);
    return true;
}

// "[+-]? digits [. digits] [(e|E) [+-] digits]", at least one mantissa digit; parsed in
// double and rounded to float, independent of the locale.
bool parse_float_token(const std::string& tok, float& out)
{
    // The grammar is walked by hand before any conversion, which keeps out the "inf" and "nan"
    // spellings that from_chars would accept.
    size_t i = 0;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
        i++;
    size_t mantissa_digits = 0;
    while (i < tok.size() && is_digit(tok[i])) {
        i++;
        mantissa_digits++;
    }
    if (i < tok.size() && tok[i] == '.') {
        i++;
        while (i < tok.size() && is_digit(tok[i])) {
            i++;
            mantissa_digits++;
        }
    }
    // Refuses "+", "." and "e5", while "5." and ".5" pass.
    if (mantissa_digits == 0)
        return false;
    if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
        i++;
        if (i < tok.size() && (tok[i] == '+' || tok[i] == '-'))
            i++;
        size_t exponent_digits = 0;
        while (i < tok.size() && is_digit(tok[i])) {
            i++;
            exponent_digits++;
        }
        if (exponent_digits == 0)
            return false;
    }
    if (i != tok.size())
        return false;
    const char* first = tok.data();
    const char* last = tok.data() + tok.size();
    // from_chars takes a leading '-' but not a '+'. The token holds at least one digit by now, so
    // there is a first character to look at.
    if (*first == '+')
        first++;
    double v = 0;
    auto result = std::from_chars(first, last, v);
    if (result.ec != std::errc() || result.ptr != last) {
        // from_chars reports range errors for values beyond double; a float cannot hold them.
        return false;
    }
    float f = float(v);
    // "1e39" fits a double but becomes infinity as a float, so it is refused instead of stored.
    if (!std::isfinite(f))
        return false;
    out = f;
    return true;
}

// The integer prefix of a token, as the format reads later elements of an integer array
// ("3=1,2.5" gives 1, 2).
bool parse_int_prefix(const std::string& tok, int32_t& out)
{
    // Finds the end of the sign and digits and hands only that part to parse_int_token, which also
    // applies the int32 range. "2.5" gives 2 and "1e3" gives 1; ".5" fails for lack of a leading
    // digit, and "2x" because the whole token is not a number.
    size_t end = 0;
    if (end < tok.size() && (tok[end] == '+' || tok[end] == '-'))
        end++;
    size_t digits_start = end;
    while (end < tok.size() && is_digit(tok[end]))
        end++;
    if (end == digits_start)
        return false;
    // What follows the digits must still be the rest of a number.
    float unused;
    if (end < tok.size() && !parse_float_token(tok, unused))
        return false;
    return parse_int_token(tok.substr(0, end), out);
}

// Decides by spelling alone: "1.0" and "1e3" are floats, "1" is an integer. Whether the token is a
// valid number is left to the parse functions.
bool looks_like_float(const std::string& tok)
{
    return tok.find_first_of(".eE") != std::string::npos;
}

uint32_t bits_of(int32_t v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint32_t bits_of(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A single forward pass over the text: pos_ is the next unread character and line_ its line,
// counted from 1. The two must move together, so any code that steps over a '\n' has to increment
// line_, as skip_space and the quoted strings in read_value do. Text and source name are held by
// reference and must outlive the parser. run does not rewind, so a parser serves one run.
class Parser
{
public:
    Parser(const std::string& text, const std::string& source) : text_(text), source_(source) {}

    Status run(ParamFile& out);

private:
    Status fail(const std::string& what) const { return Status::error(where() + what); }
    Status fail_at(int line, const std::string& what) const
    {
        return Status::error(source_ + ":" + std::to_string(line) + ": " + what);
    }
    std::string where() const { return source_ + ":" + std::to_string(line_) + ": "; }

    void skip_space()
    {
        while (pos_ < text_.size() && is_space(text_[pos_])) {
            if (text_[pos_] == '\n')
                line_++;
            pos_++;
        }
    }
    bool at_end() const { return pos_ >= text_.size(); }

    // The next run of non-whitespace; empty at the end of the text.
    std::string word()
    {
        // Skipping first leaves line_ at the line of the returned word, and a word holds no line
        // break, so an error raised right after it names the line the word is on.
        skip_space();
        size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]))
            pos_++;
        return text_.substr(start, pos_ - start);
    }

    Status read_int(const char* what, int& out)
    {
        std::string tok = word();
        if (tok.empty())
            return fail(std::string("file ends where ") + what + " was expected");
        int32_t v;
        if (!parse_int_token(tok, v))
            return fail(std::string("expected ") + what + " (an integer), found '" + tok + "'");
        out = v;
        return Status::ok();
    }

    Status read_name(const char* what, std::string& out)
    {
        out = word();
        if (out.empty())
            return fail(std::string("file ends where ") + what + " was expected");
        if (out.size() > max_name_length)
            return fail(std::string(what) + " longer than " + std::to_string(max_name_length) + " characters");
        return Status::ok();
    }

    // Whether "<integer>=" starts at the next item.
    bool next_is_key()
    {
        // Moves past whitespace but not into the item, so when the answer is false the next word()
        // reads that item as the following layer's type. A leading '-' is allowed for the old
        // array keys; a '+' is not.
        skip_space();
        size_t i = pos_;
        if (i < text_.size() && text_[i] == '-')
            i++;
        size_t digits = i;
        while (i < text_.size() && is_digit(text_[i]))
            i++;
        return i > digits && i < text_.size() && text_[i] == '=';
    }

    // A numeric value token: up to the next space, comma or line break.
    std::string value_token()
    {
        // Unlike word(), it does not skip whitespace first, so a missing value, as in "1,,2" or
        // "1, 2", comes back as an empty token that the callers report.
        size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',')
            pos_++;
        return text_.substr(start, pos_ - start);
    }

    Status read_params(ParamLayer& layer);
    // read_value and read_old_array start with pos_ just after the '='. Their errors carry no
    // position; read_params adds the source, line, layer and key.
    Status read_value(int key, ParamDict& pd, bool store);
    Status read_old_array(int key, ParamDict& pd, bool store);

    const std::string& text_;
    const std::string& source_;
    size_t pos_ = 0;
    int line_ = 1;
};

// Fills out as it goes: on failure it keeps the counts and layers read so far, so its content
// counts only when the returned status is ok. The layer count from the header drives the loop, and
// text after the last declared layer's keys is not read.
Status Parser::run(ParamFile& out)
{
    out = ParamFile();
    std::string magic = word();
    int32_t magic_value = 0;
    if (magic.empty())
        return fail("empty structure file (expected the magic number " + std::to_string(param_magic) + ")");
    // The message quotes at most 32 characters, since in a file of another kind the first run of
    // non-whitespace can be very long.
    if (!parse_int_token(magic, magic_value) || magic_value != param_magic)
        return fail("wrong magic: expected " + std::to_string(param_magic) + ", found '" + magic.substr(0, 32) +
                    "' (not a text .param structure file)");

    Status s = read_int("the layer count", out.layer_count);
    if (!s)
        return s;
    if (out.layer_count <= 0)
        return fail("the layer count must be positive, found " + std::to_string(out.layer_count));
    s = read_int("the blob count", out.blob_count);
    if (!s)
        return s;
    if (out.blob_count <= 0)
        return fail("the blob count must be positive, found " + std::to_string(out.blob_count));

    for (int i = 0; i < out.layer_count; i++) {
        // Whitespace goes first so that at_end tells a file that stops between layers from one
        // with more to read, and so that layer.line is the line of the layer's type, not the end
        // of the previous layer.
        skip_space();
        if (at_end())
            return fail("file ends after " + std::to_string(i) + " of " + std::to_string(out.layer_count) + " layers");
        ParamLayer layer;
        layer.line = line_;
        if (!(s = read_name("a layer type", layer.type)))
            return s;
        if (!(s = read_name("a layer name", layer.name)))
            return s;
        const std::string context = "layer " + layer.name + " (" + layer.type + "): ";
        int n_in = 0;
        int n_out = 0;
        // The || stops at the first failure and leaves it in s. That message already starts with
        // source and line, so the layer is appended and fail, which would add the position again,
        // is not used.
        if (!(s = read_int("the input count", n_in)) || !(s = read_int("the output count", n_out)))
            return Status::error(s.message() + " in layer " + layer.name + " (" + layer.type + ")");
        if (n_in < 0 || n_out < 0)
            return fail(context + "negative input or output count (" + std::to_string(n_in) + ", " +
                        std::to_string(n_out) + ")");
        // The names form one run, inputs before outputs: with counts 2 and 1, "a b c" gives inputs
        // a and b and output c.
        for (int k = 0; k < n_in + n_out; k++) {
            std::string blob = word();
            if (blob.empty())
                return fail(context + "file ends where " + std::to_string(n_in) + " input and " +
                            std::to_string(n_out) + " output blob names were expected");
            if (blob.size() > max_name_length)
                return fail(context + "blob name longer than " + std::to_string(max_name_length) + " characters");
            (k < n_in ? layer.inputs : layer.outputs).push_back(blob);
        }
        s = read_params(layer);
        if (!s)
            return s;
        out.layers.push_back(std::move(layer));
    }
    return Status::ok();
}

Status Parser::read_params(ParamLayer& layer)
{
    const std::string context = "layer " + layer.name + " (" + layer.type + "): ";
    while (next_is_key()) {
        // next_is_key has just confirmed digits followed by '=', so the scan for '=' below stops
        // inside the text without a bounds check. The next test for a key needs each value reader
        // to stop at whitespace or the end of the text.
        size_t key_start = pos_;
        while (text_[pos_] != '=')
            pos_++;
        std::string key_text = text_.substr(key_start, pos_ - key_start);
        pos_++; // '='
        int32_t key = 0;
        if (!parse_int_token(key_text, key))
            return fail(context + "key '" + key_text + "' out of range (keys are 0 to 31)");
        if (key >= 0) {
            if (key >= ParamDict::max_keys)
                return fail(context + "key " + key_text + " out of range (keys are 0 to 31)");
            // Keys 30 and 31 are hints for the reference's own optimiser; read, never stored.
            Status s = read_value(key, layer.params, key < 30);
            if (!s)
                return fail(context + "key " + key_text + ": " + s.message());
            continue;
        }
        // Negative keys are the old array form: -23303 gives 23303 - 23300 = 3, and -5 gives a
        // negative result and is refused. The negation is done in 64 bits because the smallest
        // int32 has no positive counterpart in 32.
        const int64_t array_key = -int64_t(key) - 23300;
        if (array_key < 0 || array_key >= ParamDict::max_keys)
            return fail(context + "key " + key_text + " out of range (keys are 0 to 31, arrays -23300 to -23331)");
        // Arrays for keys 30 and 31 (-23330 and -23331) are likewise checked but not stored.
        Status s = read_old_array(int(array_key), layer.params, array_key < 30);
        if (!s)
            return fail(context + "key " + key_text + ": " + s.message());
    }
    return Status::ok();
}

Status Parser::read_value(int key, ParamDict& pd, bool store)
{
    // The value must touch the '='. Without this check "0= 5" would go on to the number path and
    // be reported as an empty value.
    if (at_end() || is_space(text_[pos_]) || text_[pos_] == ',')
        return Status::error("malformed key=value: no value after '='");

    if (text_[pos_] == '"') {
        // A quoted string may hold spaces, commas and line breaks, and there is no escape: the
        // next quote ends it. Line breaks inside are counted here because skip_space never sees
        // them.
        size_t start = ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            if (text_[pos_] == '\n')
                line_++;
            pos_++;
        }
        if (at_end())
            return Status::error("malformed key=value: the quoted string has no closing quote");
        std::string text = text_.substr(start, pos_ - start);
        pos_++;
        if (text.size() > max_name_length)
            return Status::error("string value longer than " + std::to_string(max_name_length) + " characters");
        // The closing quote must end the item, so a quoted string cannot be an element of a list.
        if (!at_end() && !is_space(text_[pos_]))
            return Status::error("malformed key=value: text after the closing quote");
        if (store)
            pd.set_string(key, std::move(text));
        return Status::ok();
    }
    // The first letter alone makes this a string, so "0=nan" is stored as the text "nan", and a
    // numeric getter then returns its default.
    if (is_letter(text_[pos_])) {
        // Unquoted strings may hold commas, never whitespace.
        size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]))
            pos_++;
        std::string text = text_.substr(start, pos_ - start);
        if (text.size() > max_name_length)
            return Status::error("string value longer than " + std::to_string(max_name_length) + " characters");
        if (store)
            pd.set_string(key, std::move(text));
        return Status::ok();
    }

    // A number, or a modern array whose first element decides the type of all.
    std::vector<uint32_t> bits;
    std::vector<bool> is_float;
    bool array_float = false;
    // Each round reads one element and goes on only if a comma follows. A trailing comma, as in
    // "3=1,2,", therefore leads to an empty token and an error. "3=1.0,2" gives the floats 1 and
    // 2, because the first element sets array_float for the rest.
    for (size_t index = 0;; index++) {
        std::string tok = value_token();
        if (tok.empty())
            return Status::error("malformed key=value: empty value");
        if (tok.size() > max_value_length)
            return Status::error("value '" + tok.substr(0, 32) + "' longer than " + std::to_string(max_value_length) +
                                 " characters");
        if (index == 0)
            array_float = looks_like_float(tok);
        if (array_float) {
            float f;
            if (!parse_float_token(tok, f))
                return Status::error("malformed key=value: '" + tok + "' is not a number");
            bits.push_back(bits_of(f));
            is_float.push_back(true);
        } else {
            int32_t v;
            // The first element must be a whole integer, since its spelling has already ruled out
            // a float; later ones may be cut to their integer prefix.
            bool ok = index == 0 ? parse_int_token(tok, v) : parse_int_prefix(tok, v);
            if (!ok)
                return Status::error("malformed key=value: '" + tok + "' is not an integer");
            bits.push_back(bits_of(v));
            is_float.push_back(false);
        }
        if (at_end() || text_[pos_] != ',')
            break;
        pos_++;
    }
    // Checked after parsing, so a malformed value fails the file even under a key that is not
    // stored.
    if (!store)
        return Status::ok();
    // One element is stored as a scalar, which is what the scalar getters require; get_ints and
    // get_floats still return it as an array of one.
    if (bits.size() == 1) {
        uint32_t b = bits[0];
        if (array_float) {
            float f;
            std::memcpy(&f, &b, sizeof f);
            pd.set_float(key, f);
        } else {
            int32_t v;
            std::memcpy(&v, &b, sizeof v);
            pd.set_int(key, v);
        }
        return Status::ok();
    }
    pd.set_array(key, std::move(bits), std::move(is_float),
                 array_float ? ParamDict::Kind::FloatArray : ParamDict::Kind::IntArray);
    return Status::ok();
}

// "-23303=2,1,2.5" stores two elements under key 3: the bits of the integer 1 and those of the
// float 2.5, with flags false and true. A single element stays an array here, unlike in
// read_value, so a scalar getter returns its default for it.
Status Parser::read_old_array(int key, ParamDict& pd, bool store)
{
    // "-(23300+K)=N,V1,...,VN": the count first, then each element typed by its own token.
    std::string count_tok = value_token();
    int32_t count = 0;
    if (count_tok.empty() || !parse_int_token(count_tok, count))
        return Status::error("malformed array: expected the element count, found '" + count_tok.substr(0, 32) + "'");
    if (count < 0)
        return Status::error("malformed array: negative element count " + count_tok);
    std::vector<uint32_t> bits;
    std::vector<bool> is_float;
    // Nothing is reserved from the declared count: memory grows only with elements really present,
    // and a count that is too large ends at the first missing comma.
    for (int32_t i = 0; i < count; i++) {
        if (at_end() || text_[pos_] != ',')
            return Status::error("array declares " + std::to_string(count) + " values, found " + std::to_string(i));
        pos_++;
        std::string tok = value_token();
        if (tok.empty())
            return Status::error("malformed array: empty value");
        if (tok.size() > max_value_length)
            return Status::error("value '" + tok.substr(0, 32) + "' longer than " + std::to_string(max_value_length) +
                                 " characters");
        if (looks_like_float(tok)) {
            float f;
            if (!parse_float_token(tok, f))
                return Status::error("malformed array: '" + tok + "' is not a number");
            bits.push_back(bits_of(f));
            is_float.push_back(true);
        } else {
            int32_t v;
            if (!parse_int_token(tok, v))
                return Status::error("malformed array: '" + tok + "' is not a number");
            bits.push_back(bits_of(v));
            is_float.push_back(false);
        }
    }
    // Tokens end at whitespace, a comma or the end of the text, so anything else here is a comma
    // that starts an element beyond the count, as in "-23303=1,5,6".
    if (!at_end() && !is_space(text_[pos_]))
        return Status::error("array declares " + std::to_string(count) + " values, found more");
    if (!store)
        return Status::ok();
    // Read before is_float is moved into the call below. The first element decides the kind of the
    // whole array, and an empty array counts as IntArray; it is stored all the same, so has() is
    // true for its key.
    const bool first_float = !is_float.empty() && is_float[0];
    pd.set_array(key, std::move(bits), std::move(is_float),
                 first_float ? ParamDict::Kind::FloatArray : ParamDict::Kind::IntArray);
    return Status::ok();
}

} // namespace

// The parser lives only for this call, so its references to text and source_name stay valid
// throughout.
Status parse_param_text(const std::string& text, const std::string& source_name, ParamFile& out)
{
    return Parser(text, source_name).run(out);
}

Status parse_param(DataReader& reader, const std::string& source_name, ParamFile& out)
{
    // Cleared here as well as in the parser, so a failure while reading leaves no layers from an
    // earlier use.
    out = ParamFile();
    // UINT64_MAX is treated as a size that is not known. A known size over the limit is refused
    // before a byte is read; otherwise the check in the loop applies, and the text passes the
    // limit by at most one buffer before it stops.
    const uint64_t known = reader.remaining();
    if (known != UINT64_MAX && known > max_param_bytes)
        return Status::error(source_name + ": structure file of " + std::to_string(known) +
                             " bytes is too large for a model structure");
    std::string text;
    char buffer[65536];
    for (;;) {
        size_t n = reader.read(buffer, sizeof buffer);
        text.append(buffer, n);
        if (text.size() > max_param_bytes)
            return Status::error(source_name + ": structure file is too large for a model structure (over " +
                                 std::to_string(max_param_bytes) + " bytes)");
        // A short read ends the loop. A text of exactly 131072 bytes takes two full reads and a
        // third that returns 0.
        if (n < sizeof buffer)
            break;
    }
    // A short read may be the end or a failure. If the reader still reports bytes left, the text
    // is cut off and must not be parsed; with an unknown size the two cannot be told apart here,
    // and parsing goes ahead.
    const uint64_t left = reader.remaining();
    if (left != UINT64_MAX && left > 0)
        return Status::error(source_name + ": read error at byte offset " + std::to_string(reader.offset()) + " (" +
                             std::to_string(left) + " bytes not read)");
    return parse_param_text(text, source_name, out);
}

} // namespace nn
