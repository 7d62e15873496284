// Test tool: writes a payload (header, then items) with any header field set, items in the
// trailer or the PKZIP form, optional damage, and appends it to a copy of the launcher .exe,
// patching the stored payload offset that follows the marker A4 E7 9D 72.
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/le_bytes.h"

namespace {

// Printed by --help and appended to the errors for a missing value, an unknown option and a
// missing output file.
const char kUsage[] =
    "usage: payload_builder [options] -o OUT\n"
    "Writes a payload header, then the items in order: splash (when given), script, engine,\n"
    "then every --item. Numbers may be decimal, negative or 0x-hex.\n"
    "\n"
    "Output:\n"
    "  -o, --out FILE        file to write\n"
    "  --exe FILE            copy FILE, append the payload and write the payload offset into\n"
    "                        the 4 bytes after A4 E7 9D 72 (which must occur exactly once)\n"
    "  --stored-offset N     with --exe: patch N instead of the real payload offset\n"
    "  --filler N            without --exe: N bytes of 0xEE before the payload\n"
    "  --pad N               N bytes of 0xCC after the items (counted by --length-auto)\n"
    "  --append N            N bytes of 0xDD after that (not counted by --length-auto)\n"
    "  --truncate N          drop the last N bytes of the finished file\n"
    "\n"
    "Header:\n"
    "  --flags B0,B1,B2,B3   the four flag bytes\n"
    "  --flag I=V            flag byte I (0..3) = V\n"
    "  --pkzip               items in the PKZIP form (also sets flag byte 1 bit 0)\n"
    "  --gradient R,G,B,DR,DG,DB   the six signed 16-bit gradient values\n"
    "  --words W0,W1         the two 32-bit words for the engine\n"
    "  --size I=V            sizes[I] = V (0..15); overrides the value filled in\n"
    "  --length-auto         sizes[13] = final file length (pad included, --append and\n"
    "                        --truncate not)\n"
    "  --charset N, --points N     font character set and point size\n"
    "  --font T, --title T, --message T   the three texts (block = font NUL title NUL\n"
    "                        message NUL)\n"
    "  --texts-hex HEX       raw text block instead, given as hex digits\n"
    "  --texts-length N      length byte written instead of the block's real length\n"
    "\n"
    "Items (FILE contents are compressed with zlib raw Deflate):\n"
    "  --splash FILE         splash bitmap: fills sizes[14] (stored) and [15] (unpacked)\n"
    "  --script FILE         script: fills sizes[0] (unpacked) and [1] (stored)\n"
    "  --engine FILE         engine library: fills sizes[2] (stored)\n"
    "  --item FILE           further item (repeatable): stored sizes into sizes[3], [4], ...\n"
    "  --level N             Deflate level 0..9 (default 9; 0 gives stored blocks)\n"
    "  --damage NAME:KIND    NAME is splash, script, engine or itemK (1-based); KIND is\n"
    "                        flip[@OFF] (xor 0xFF into compressed byte OFF, default the\n"
    "                        middle), cut@N (drop the last N compressed bytes; the sizes\n"
    "                        filled in count what was written) or crc (wrong CRC)\n"
    "\n"
    "Trailer form: Deflate data, then the CRC-32 (4 bytes LE); stored size counts both.\n"
    "PKZIP form: 30-byte local header (CRC, sizes, name, empty extra field), the name, then\n"
    "the Deflate data; stored size counts all of it.\n";

// Every error exits with status 2. The output is opened only at the very end, so a failure never
// leaves a partial output file.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "payload_builder: %s\n", message.c_str());
    std::exit(2);
}

// Base 0 accepts 0x hex, and a leading 0 means octal, so "010" is 8. Empty text, trailing
// characters and values out of long long range all fail.
long long Number(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0) Fail("not a number: " + text);
    return value;
}

// The text is split at each comma. An empty field such as the middle of "1,,2" fails in Number,
// and the count must match exactly.
std::vector<long long> NumberList(const std::string& text, size_t count) {
    std::vector<long long> values;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        // With no comma left, comma - start is huge, so substr takes the rest of the text.
        values.push_back(Number(text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != count) Fail("expected " + std::to_string(count) + " values: " + text);
    return values;
}

// "I=V" with I below limit.
std::pair<int, long long> IndexValue(const std::string& text, int limit) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) Fail("expected I=V: " + text);
    long long index = Number(text.substr(0, eq));
    // Only the index is range-checked. Callers cast the value, so --flag 0=300 stores 300 - 256 =
    // 44.
    if (index < 0 || index >= limit) Fail("index out of range: " + text);
    return {static_cast<int>(index), Number(text.substr(eq + 1))};
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An existing empty file is accepted and gives zero bytes.
    if (!in) Fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}


Bytes RawDeflate(const Bytes& data, int level) {
    z_stream zs{};
    // windowBits -15: raw Deflate, no zlib wrapper.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2");
    // deflateBound covers the worst case for a single call with Z_FINISH, and 16 bytes are added
    // on top. One deflate call must therefore end the stream. An invalid level already fails in
    // deflateInit2.
    Bytes out(deflateBound(&zs, data.size()) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) Fail("deflate");
    // The buffer is cut to the bytes actually produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct Item {
    std::string name;     // damage selector: splash, script, engine, item1...
    std::string path;
    std::string damage;   // empty, flip[@OFF], cut@N, crc
};

struct Built {
    Bytes bytes;
    // The size before compression. It fills the unpacked-size fields of the splash and the script.
    uint32_t unpacked;
};

Built BuildItem(const Item& item, bool pkzip, int level) {
    Bytes data = ReadFile(item.path);
    Bytes packed = RawDeflate(data, level);
    // The CRC covers the uncompressed data and is taken before any damage. flip and cut therefore
    // leave it correct for the original data, while crc inverts all 32 bits.
    uint32_t crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    const std::string& damage = item.damage;
    if (damage.rfind("flip", 0) == 0) {
        // By default the middle byte is flipped: with 10 compressed bytes, byte 5.
        size_t at = packed.size() / 2;
        if (damage.size() > 4) {
            if (damage[4] != '@') Fail("bad damage: " + damage);
            // A negative offset turns into a huge size_t and fails the check below.
            at = static_cast<size_t>(Number(damage.substr(5)));
        }
        if (at >= packed.size()) Fail("flip offset beyond the compressed data of " + item.name);
        packed[at] ^= 0xFF;
    } else if (damage.rfind("cut@", 0) == 0) {
        size_t cut = static_cast<size_t>(Number(damage.substr(4)));
        // A cut equal to the compressed size leaves no Deflate data at all.
        if (cut > packed.size()) Fail("cut longer than the compressed data of " + item.name);
        packed.resize(packed.size() - cut);
    } else if (damage == "crc") {
        crc ^= 0xFFFFFFFFu;
    } else if (!damage.empty()) {
        Fail("bad damage: " + damage);
    }

    Bytes out;
    if (pkzip) {
        // The name is the part after the last '/'. With no '/', npos + 1 wraps to 0 and the whole
        // path is used. Backslashes are not treated as separators.
        std::string base = item.path.substr(item.path.find_last_of('/') + 1);
        Put32(out, 0x04034b50);  // local file header signature
        Put16(out, 20);          // version needed to extract
        Put16(out, 0);           // general purpose flags
        Put16(out, 8);           // method: Deflate
        Put16(out, 0);           // time
        Put16(out, 0x21);        // date: 1980-01-01
        Put32(out, crc);
        Put32(out, static_cast<uint32_t>(packed.size()));
        Put32(out, static_cast<uint32_t>(data.size()));
        // Put16 keeps only the low 16 bits of the name length.
        Put16(out, static_cast<uint32_t>(base.size()));
        Put16(out, 0);           // the launcher reads the data right after the name
        out.insert(out.end(), base.begin(), base.end());
        out.insert(out.end(), packed.begin(), packed.end());
    } else {
        out = packed;
        // In the trailer form the CRC follows the data in little-endian order, and the stored size
        // counts it.
        Put32(out, crc);
    }
    return {out, static_cast<uint32_t>(data.size())};
}

// The marker bytes are kept apart so that this tool's own constant is not one run of them.
size_t FindMarker(const Bytes& exe) {
    const uint8_t marker[4] = {0xA4, 0xE7, 0x9D, 0x72};
    size_t found = 0, count = 0;
    // The 4 offset bytes after the marker must fit in the file, so a marker in the last 7 bytes is
    // not counted.
    for (size_t i = 0; i + 8 <= exe.size(); ++i) {
        if (std::memcmp(&exe[i], marker, 4) == 0) {
            found = i;
            ++count;
        }
    }
    // With no marker or with several, there is no single place to patch, so the run stops.
    if (count != 1) Fail("the marker occurs " + std::to_string(count) + " times in the .exe, not once");
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, exe;
    std::optional<long long> storedOffset;
    long long filler = 0, pad = 0, append = 0, truncate = 0;
    std::array<uint8_t, 4> flags{};
    std::array<int16_t, 6> gradient{};
    std::array<uint32_t, 2> words{};
    // One optional per slot, so an explicit --size wins over the computed value, even when it is
    // 0.
    std::array<std::optional<int32_t>, 16> sizes{};
    bool lengthAuto = false, pkzip = false;
    uint8_t charset = 0, points = 0;
    std::optional<std::string> font, title, message;
    std::optional<Bytes> textsRaw;
    std::optional<long long> textsLength;
    std::optional<Item> splash, script, engine;
    std::vector<Item> further;
    std::vector<std::string> damages;
    int level = 9;

    // Options are read in order. A repeated option replaces the earlier value, except --item and
    // --damage, which accumulate. A --flag after --flags overrides one byte.
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == "--pkzip") { pkzip = true; continue; }
        if (opt == "--length-auto") { lengthAuto = true; continue; }
        // Every option other than the two flags above takes a value from the next argument.
        if (i + 1 >= argc) Fail("missing value after " + opt + "\n" + kUsage);
        std::string v = argv[++i];
        if (opt == "-o" || opt == "--out") out = v;
        else if (opt == "--exe") exe = v;
        else if (opt == "--stored-offset") storedOffset = Number(v);
        else if (opt == "--filler") filler = Number(v);
        else if (opt == "--pad") pad = Number(v);
        else if (opt == "--append") append = Number(v);
        else if (opt == "--truncate") truncate = Number(v);
        else if (opt == "--flags") {
            auto list = NumberList(v, 4);
            for (int k = 0; k < 4; ++k) flags[k] = static_cast<uint8_t>(list[k]);
        } else if (opt == "--flag") {
            auto [index, value] = IndexValue(v, 4);
            flags[index] = static_cast<uint8_t>(value);
        } else if (opt == "--gradient") {
            auto list = NumberList(v, 6);
            for (int k = 0; k < 6; ++k) gradient[k] = static_cast<int16_t>(list[k]);
        } else if (opt == "--words") {
            auto list = NumberList(v, 2);
            for (int k = 0; k < 2; ++k) words[k] = static_cast<uint32_t>(list[k]);
        } else if (opt == "--size") {
            auto [index, value] = IndexValue(v, 16);
            sizes[index] = static_cast<int32_t>(value);
        } else if (opt == "--charset") charset = static_cast<uint8_t>(Number(v));
        else if (opt == "--points") points = static_cast<uint8_t>(Number(v));
        else if (opt == "--font") font = v;
        else if (opt == "--title") title = v;
        else if (opt == "--message") message = v;
        else if (opt == "--texts-hex") {
            if (v.size() % 2) Fail("odd number of hex digits");
            Bytes raw;
            // Each pair of digits goes through Number with a 0x prefix, so any non-hex digit
            // fails.
            for (size_t k = 0; k < v.size(); k += 2) raw.push_back(static_cast<uint8_t>(Number("0x" + v.substr(k, 2))));
            textsRaw = raw;
        } else if (opt == "--texts-length") textsLength = Number(v);
        else if (opt == "--splash") splash = Item{"splash", v, ""};
        else if (opt == "--script") script = Item{"script", v, ""};
        else if (opt == "--engine") engine = Item{"engine", v, ""};
        else if (opt == "--item") further.push_back(Item{"item" + std::to_string(further.size() + 1), v, ""});
        else if (opt == "--level") level = static_cast<int>(Number(v));
        else if (opt == "--damage") damages.push_back(v);
        else Fail("unknown option " + opt + "\n" + kUsage);
    }
    if (out.empty()) Fail(std::string("no output file\n") + kUsage);
    if (!exe.empty() && filler) Fail("--filler is for a payload without --exe");
    if (storedOffset && exe.empty()) Fail("--stored-offset needs --exe");
    // Applied after parsing, so a later --flags or --flag cannot clear this bit.
    if (pkzip) flags[1] |= 0x01;

    // Items in payload order; damage attaches by name.
    std::vector<Item*> order;
    // These pointers point into the optionals and into further. Neither changes size from here on,
    // so the pointers stay valid.
    if (splash) order.push_back(&*splash);
    if (script) order.push_back(&*script);
    if (engine) order.push_back(&*engine);
    for (auto& item : further) order.push_back(&item);
    for (const auto& d : damages) {
        size_t colon = d.find(':');
        if (colon == std::string::npos) Fail("expected NAME:KIND: " + d);
        bool found = false;
        for (Item* item : order) {
            if (item->name == d.substr(0, colon)) {
                // If one item is damaged twice, the later --damage wins.
                item->damage = d.substr(colon + 1);
                found = true;
            }
        }
        if (!found) Fail("no item named " + d.substr(0, colon));
    }

    // Slots that no item fills stay 0 unless --size sets them.
    std::array<int32_t, 16> filled{};
    Bytes items;
    for (Item* item : order) {
        Built built = BuildItem(*item, pkzip, level);
        auto stored = static_cast<int32_t>(built.bytes.size());
        if (item->name == "splash") {
            filled[14] = stored;
            filled[15] = static_cast<int32_t>(built.unpacked);
        } else if (item->name == "script") {
            filled[0] = static_cast<int32_t>(built.unpacked);
            filled[1] = stored;
        } else if (item->name == "engine") {
            filled[2] = stored;
        } else {
            // The further item's position gives slots 3 to 12, so only the first ten get their
            // sizes recorded. Later items are still written.
            size_t slot = 3 + static_cast<size_t>(item - further.data());
            if (slot <= 12) filled[slot] = stored;
        }
        items.insert(items.end(), built.bytes.begin(), built.bytes.end());
    }

    Bytes texts;
    if (textsRaw) {
        texts = *textsRaw;
    } else {
        for (const auto* t : {&font, &title, &message}) {
            std::string s = t->value_or("");
            texts.insert(texts.end(), s.begin(), s.end());
            texts.push_back(0);
        }
    }
    // The length is written as a single byte, so the block is limited to 255 bytes.
    if (texts.size() > 255) Fail("text block longer than 255 bytes");

    Bytes file = exe.empty() ? Bytes(static_cast<size_t>(filler), 0xEE) : ReadFile(exe);
    // The payload starts where the copied .exe or the filler ends.
    const size_t payloadOffset = file.size();
    if (!exe.empty()) {
        size_t marker = FindMarker(file);
        // The patched value is written as 4 little-endian bytes after the marker. Without
        // --stored-offset it is the original .exe size.
        uint32_t value = static_cast<uint32_t>(storedOffset.value_or(static_cast<long long>(payloadOffset)));
        for (int k = 0; k < 4; ++k) file[marker + 4 + k] = static_cast<uint8_t>(value >> (8 * k));
    }

    // Layout: a zero byte, 4 flag bytes, 6 16-bit gradient values, 2 32-bit words, 16 32-bit
    // sizes, then charset, points, the text length byte and the texts.
    Bytes header;
    header.push_back(0);
    header.insert(header.end(), flags.begin(), flags.end());
    for (int16_t g : gradient) Put16(header, static_cast<uint16_t>(g));
    for (uint32_t w : words) Put32(header, w);
    // 1 + 4 + 12 + 8 = 25 bytes into the header.
    const size_t sizesAt = header.size();
    for (int k = 0; k < 16; ++k) Put32(header, static_cast<uint32_t>(sizes[k].value_or(filled[k])));
    header.push_back(charset);
    header.push_back(points);
    // --texts-length is truncated to a byte and may disagree with the block that follows.
    header.push_back(static_cast<uint8_t>(textsLength.value_or(static_cast<long long>(texts.size()))));
    header.insert(header.end(), texts.begin(), texts.end());

    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), items.begin(), items.end());
    file.insert(file.end(), static_cast<size_t>(pad), 0xCC);
    // An explicit --size 13 wins here. The length counts from the start of the file, so it
    // includes the .exe or filler and the pad. With a 1000-byte .exe it lands at byte 1000 + 25 +
    // 52 = 1077.
    if (lengthAuto && !sizes[13]) {
        Bytes length;
        Put32(length, static_cast<uint32_t>(file.size()));
        std::copy(length.begin(), length.end(), file.begin() + payloadOffset + sizesAt + 13 * 4);
    }
    file.insert(file.end(), static_cast<size_t>(append), 0xDD);
    // A negative value or one longer than the file fails before anything is written.
    if (truncate < 0 || static_cast<size_t>(truncate) > file.size()) Fail("--truncate beyond the file");
    file.resize(file.size() - static_cast<size_t>(truncate));

    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // This check also catches a file that could not be opened, since the stream is then already in
    // a failed state.
    if (!o) Fail("cannot write " + out);
    return 0;
}
