#include "DevPrt/quantize.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "DevPrt/bitmap_pixels.h"

namespace {

constexpr uint32_t kShallowLevels = 4;
constexpr uint32_t kShallowSize = 1u << 12;
constexpr int kExactBits = 10;
constexpr uint32_t kExactSize = 1u << kExactBits;

// The colour bits a leaf `level` levels deep fixes, in each channel: the pixels of its run.
uint32_t RunMask(uint32_t level)
{
    const uint32_t top = (0xFF00u >> level) & 0xFFu;
    return top << 16 | top << 8 | top;
}

uint32_t ShallowKey(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t{r} >> 4) << 8 | (uint32_t{g} >> 4) << 4 | (uint32_t{b} >> 4);
}

} // namespace

CQuantizer::CQuantizer(uint32_t colorBits)
    : m_colorBits(std::min<uint32_t>(colorBits, 8)), m_memo(std::move(SpareMemo()))
{
    if (!m_memo) {
        m_memo = std::make_unique<MemoTables>();
        m_memo->shallow.reset(new uint32_t[kShallowSize]);
        m_memo->exact.reset(new Memo[kExactSize]);
        m_memo->nodes.reserve(4096);
    }
    m_shallow = m_memo->shallow.get();
    m_nodes = std::move(m_memo->nodes);
    m_free = std::move(m_memo->free);
    m_free.clear();
    ClearNodes();
}

CQuantizer::~CQuantizer()
{
    if (!SpareMemo()) {
        m_memo->nodes = std::move(m_nodes);
        m_memo->free = std::move(m_free);
        SpareMemo() = std::move(m_memo);
    }
}

std::unique_ptr<CQuantizer::MemoTables>& CQuantizer::SpareMemo()
{
    thread_local std::unique_ptr<MemoTables> spare;
    return spare;
}

// Slot 0 only: index 0 means "no node", and its stamp is one that no memo holds. The shallow memo
// holds nodes by index: it starts empty.
void CQuantizer::ClearNodes()
{
    m_nodes.assign(1, OctreeNode{});
    m_nodes[0].stamp = UINT32_MAX;
    std::fill_n(m_shallow, kShallowSize, 0u);
}

uint32_t CQuantizer::NewNode(uint32_t level, uint32_t key, bool leaf)
{
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
        m_nodes[index] = OctreeNode{};
    } else {
        index = static_cast<uint32_t>(m_nodes.size());
        if (index > UINT16_MAX) // never so many alive (see OctreeNode); a child index must not wrap
            throw std::bad_alloc();
        m_nodes.emplace_back();
    }
    // stamps are new within the thread (the memo tables outlive a quantizer); before they run out
    // the tables are cleared
    if (++m_memo->stamp == UINT32_MAX) {
        std::fill_n(m_memo->exact.get(), kExactSize, Memo{});
        m_memo->stamp = 1;
    }
    m_nodes[index].stamp = m_memo->stamp;
    m_nodes[index].key = static_cast<uint16_t>(key);
    if (leaf) {
        m_nodes[index].leaf = true;
        ++m_leafCount;
    } else {
        m_nodes[index].next = static_cast<uint16_t>(m_reducible[level]);
        m_reducible[level] = index;
    }
    return index;
}

// The leaf that the colour belongs to, creating the path down to it. Most colours find it in the
// shallow memo, here; the others walk the tree out of line.
inline uint32_t CQuantizer::FindLeaf(uint8_t red, uint8_t green, uint8_t blue, uint32_t& leafLevel)
{
    const uint32_t shallow = m_shallow[ShallowKey(red, green, blue)];
    if (shallow & kShallowLeaf) {
        leafLevel = ShallowLevel(shallow);
        return ShallowNode(shallow);
    }
    return WalkToLeaf(red, green, blue, leafLevel);
}

uint32_t CQuantizer::WalkToLeaf(uint8_t red, uint8_t green, uint8_t blue, uint32_t& leafLevel)
{
    const uint32_t key = ShallowKey(red, green, blue);
    uint32_t& shallow = m_shallow[key];
    const uint32_t colour = (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
    Memo& exact = m_memo->exact[(colour * 0x9E3779B1u) >> (32 - kExactBits)];
    if (exact.colour == colour && Holds(exact)) {
        leafLevel = exact.level;
        return exact.leaf;
    }

    // from the node 4 levels deep when the memo has it
    uint32_t node = ShallowNode(shallow);
    uint32_t level = ShallowLevel(shallow);
    if (node == 0) {
        if (m_root == 0)
            m_root = NewNode(0, 0, m_colorBits == 0);
        node = m_root;
        level = 0;
    }
    uint32_t deep = level == kShallowLevels ? node : 0; // the path's node 4 levels deep
    uint32_t leafAt = UINT32_MAX; // the level of the new leaf, once the path is new
    while (!m_nodes[node].leaf) {
        const uint32_t shift = 7 - level;
        const uint32_t mask = 0x80u >> level;
        const uint32_t index =
            (((red & mask) >> shift) << 2) | (((green & mask) >> shift) << 1) | ((blue & mask) >> shift);
        ++level;
        uint32_t child = m_nodes[node].child[index];
        if (child == 0) {
            if (leafAt == UINT32_MAX)
                leafAt = NewLeafLevel(level);
            const uint32_t top = (0xF0u >> level) & 0xFu; // of each channel's 4 bits, at this level
            child = NewNode(level, level <= kShallowLevels ? key & (top << 8 | top << 4 | top) : 0, level == leafAt);
            m_nodes[node].child[index] = static_cast<uint16_t>(child); // after NewNode: the pool may have moved
        }
        node = child;
        if (level == kShallowLevels)
            deep = node;
    }
    if (level <= kShallowLevels) {
        FillShallowBox(node, level);
    } else {
        shallow = ShallowEntry(deep, kShallowLevels, false);
        exact = Memo{m_nodes[node].stamp, colour, node, level};
    }
    leafLevel = level;
    return node;
}

void CQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
{
    uint32_t level;
    AddColorAt(red, green, blue, alpha, level);
}

uint32_t CQuantizer::AddColorAt(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint32_t& level)
{
    const uint32_t leaf = FindLeaf(red, green, blue, level);
    OctreeNode& n = m_nodes[leaf];
    ++n.pixelCount;
    n.redSum += red;
    n.greenSum += green;
    n.blueSum += blue;
    n.alphaSum += alpha;
    while (m_leafCount > m_maxColors && ReduceTree()) {
    }
    return leaf;
}

uint32_t CQuantizer::DeepestReducible() const
{
    if (m_colorBits == 0)
        return 0;
    uint32_t level = m_colorBits - 1;
    while (level > 0 && m_reducible[level] == 0)
        --level;
    return level;
}

// A path made from `first` down to the full depth in a full tree is taken back at once: the new
// leaf makes one too many, and the deepest reducible nodes are the path's own, each newest of its
// level, down to the level of the deepest node that was reducible before. The path ends at that
// level, or at `first`, as a leaf with the pixel; the reduction that follows is the same.
uint32_t CQuantizer::NewLeafLevel(uint32_t first) const
{
    if (m_leafCount < m_maxColors)
        return m_colorBits;
    return std::max(first, DeepestReducible()); // the path's parent is reducible: first - 1 at least
}

void CQuantizer::FillShallowBox(uint32_t node, uint32_t level)
{
    const uint32_t entry = ShallowEntry(node, level, true);
    const uint32_t span = 1u << (kShallowLevels - level), first = m_nodes[node].key;
    for (uint32_t r = 0; r < span; ++r)
        for (uint32_t g = 0; g < span; ++g)
            std::fill_n(m_shallow + (first + (r << 8) + (g << 4)), span, entry);
}

bool CQuantizer::ReduceTree()
{
    if (m_colorBits == 0)
        return false;
    const uint32_t level = DeepestReducible();
    const uint32_t node = m_reducible[level];
    if (node == 0)
        return false;
    m_reducible[level] = m_nodes[node].next;

    OctreeNode& n = m_nodes[node];
    uint32_t children = 0;
    for (uint16_t& c : n.child) {
        if (c == 0)
            continue;
        const OctreeNode& k = m_nodes[c];
        n.pixelCount += k.pixelCount;
        n.redSum += k.redSum;
        n.greenSum += k.greenSum;
        n.blueSum += k.blueSum;
        n.alphaSum += k.alphaSum;
        m_nodes[c].stamp = 0; // no memo holds a freed leaf
        m_free.push_back(c);
        c = 0;
        ++children;
    }
    n.leaf = true;
    m_leafCount = m_leafCount + 1 - children;
    ++m_reductions;
    if (level <= kShallowLevels) // the node, a leaf now, for every shallow key of its colours
        FillShallowBox(node, level);
    return true;
}

void CQuantizer::DeleteTree()
{
    ClearNodes();
    m_free.clear();
    m_root = 0;
    m_leafCount = 0;
    m_reducible.fill(0);
}

#if defined(__x86_64__)
namespace {

// Four 3-byte pixels of colour `c` (blue, green, red in memory) in the low 12 bytes.
inline __m128i FourPixels(uint32_t c)
{
    return _mm_set_epi32(0, static_cast<int32_t>((c >> 16 & 0xFFu) | (c & 0xFFFFFFu) << 8),
                         static_cast<int32_t>((c >> 8 & 0xFFFFu) | (c & 0xFFFFu) << 16),
                         static_cast<int32_t>((c & 0xFFFFFFu) | c << 24));
}

} // namespace

// From pixel x of a 24-bit row on, the blocks of eight pixels that all continue the run (colour
// `runColour` under `runMask`, not 0): the run's count and sums with them (`run` those before), and
// the first pixel after them. Two 16-byte loads from 3 x and 3 x + 12 stay within the row's first
// 3 w bytes.
CQuantizer::Blocks24 CQuantizer::AddBlocks24(const uint8_t* row, int32_t x, int32_t w, uint32_t runColour,
                                             uint32_t runMask, Blocks24 run)
{
    const __m128i pattern = FourPixels(runColour), mask = _mm_set1_epi8(static_cast<char>(runMask & 0xFFu));
    const __m128i zero = _mm_setzero_si128();
    const __m128i redBytes = FourPixels(0xFF0000u), greenBytes = FourPixels(0xFF00u), blueBytes = FourPixels(0xFFu);
    __m128i r = zero, g = zero, b = zero;
    const int32_t first = x;
    for (; x + 10 <= w; x += 8) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x + 12));
        const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v0, mask), pattern)) &
                         _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v1, mask), pattern));
        if ((same & 0xFFF) != 0xFFF)
            break;
        auto sum = [&](__m128i bytes) {
            return _mm_add_epi64(_mm_sad_epu8(_mm_and_si128(v0, bytes), zero), _mm_sad_epu8(_mm_and_si128(v1, bytes), zero));
        };
        r = _mm_add_epi64(r, sum(redBytes));
        g = _mm_add_epi64(g, sum(greenBytes));
        b = _mm_add_epi64(b, sum(blueBytes));
    }
    auto lanes = [](__m128i v) {
        return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    };
    return {run.count + static_cast<uint32_t>(x - first), run.red + lanes(r), run.green + lanes(g),
            run.blue + lanes(b), x};
}
#endif

// Feeds every pixel (rows in storage order). A pixel that falls into the leaf of the pixel before
// it (the same top bits down to the leaf's level) is summed here and reaches the leaf with the rest
// of its run: the tree only changes when a new leaf is made, in AddColor, and the run is added
// before that. `kBlocks24`: 24-bit pixels; once a run is 8 pixels long, the pixels after it are
// compared and summed eight at once while all eight continue it (areas of one colour).
template <bool kBlocks24, class Decode> void CQuantizer::AddRows(const CBitmapPicture& picture, Decode decode)
{
    uint32_t runMask = 0;
    uint32_t runColour = UINT32_MAX; // matches no colour
    uint32_t runLeaf = 0;
    uint32_t count = 0;
    uint64_t red = 0, green = 0, blue = 0, alpha = 0;
    auto flush = [&] {
        if (count == 0)
            return;
        OctreeNode& n = m_nodes[runLeaf];
        n.pixelCount += count;
        n.redSum += red;
        n.greenSum += green;
        n.blueSum += blue;
        n.alphaSum += alpha;
        count = 0;
        red = green = blue = alpha = 0;
    };
    const uint8_t* rows = picture.StorageRows();
    const int32_t w = picture.Width();
    for (int32_t k = 0; k < picture.Height(); ++k) {
        const uint8_t* row = rows + static_cast<ptrdiff_t>(k) * picture.BytesPerScanline();
        [[maybe_unused]] int32_t blocksFrom = 0; // no blocks tried before this pixel
        for (int32_t x = 0; x < w; ++x) {
            const RgbQuad c = decode(row, x);
            const uint32_t colour = uint32_t{c.rgbRed} << 16 | uint32_t{c.rgbGreen} << 8 | c.rgbBlue;
            if ((colour & runMask) == runColour) {
                ++count;
                red += c.rgbRed;
                green += c.rgbGreen;
                blue += c.rgbBlue;
                alpha += c.rgbReserved;
#if defined(__x86_64__)
                if constexpr (kBlocks24)
                    if (count >= 8 && x >= blocksFrom) {
                        const Blocks24 run = AddBlocks24(row, x + 1, w, runColour, runMask, {count, red, green, blue, x + 1});
                        x = run.end - 1;
                        count = run.count;
                        red = run.red;
                        green = run.green;
                        blue = run.blue;
                        blocksFrom = run.end + 8; // the run ends within the eight after `end`
                    }
#endif
                continue;
            }
            flush();
            const uint32_t shallow = m_shallow[ShallowKey(c.rgbRed, c.rgbGreen, c.rgbBlue)];
            if (shallow & kShallowLeaf) {
                // a leaf the shallow memo holds: the tree does not change, and the pixel starts
                // the run of its leaf (summed into it with the run)
                runLeaf = ShallowNode(shallow);
                runMask = RunMask(ShallowLevel(shallow));
                runColour = colour & runMask;
                count = 1;
                red = c.rgbRed;
                green = c.rgbGreen;
                blue = c.rgbBlue;
                alpha = c.rgbReserved;
                continue;
            }
            const uint32_t reductions = m_reductions;
            uint32_t level;
            runLeaf = AddColorAt(c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved, level);
            if (reductions == m_reductions) { // no reduction: the leaf stands
                runMask = RunMask(level);
                runColour = colour & runMask;
            } else {
                runMask = 0;
                runColour = UINT32_MAX;
            }
        }
    }
    flush();
}

int CQuantizer::QuantizeImage(const CBitmapPicture& picture)
{
    if (!picture.HasPixels())
        return 0;
    const RgbQuad* table = picture.ColorTable();
    const int bits = picture.BitCount();
    auto indexed = [&](const uint8_t* row, int32_t x) { return table[bmppixel::Index(row, x, bits)]; };
    auto direct = [&](auto layout) {
        AddRows<std::is_same_v<decltype(layout), bmppixel::Pixel24>>(picture, [](const uint8_t* row, int32_t x) {
            const bmppixel::Rgb c = decltype(layout)::Get(row, x);
            return RgbQuad{c.blue, c.green, c.red, 0};
        });
    };
    switch (bits) {
    case 1:
    case 4:
    case 8:
        AddRows<false>(picture, indexed);
        return 1;
    case 16:
        direct(bmppixel::Pixel16{});
        return 1;
    case 24:
        direct(bmppixel::Pixel24{});
        return 1;
    case 32:
        direct(bmppixel::Pixel32{});
        return 1;
    default:
        return 0;
    }
}

void CQuantizer::ReadPalette(RgbQuad* table) const
{
    uint32_t next = 0;
    auto walk = [&](auto& self, uint32_t node) -> void {
        if (node == 0 || next >= m_outputColors)
            return;
        const OctreeNode& n = m_nodes[node];
        if (n.leaf) {
            const uint64_t count = n.pixelCount ? n.pixelCount : 1;
            table[next++] =
                RgbQuad{static_cast<uint8_t>(n.blueSum / count), static_cast<uint8_t>(n.greenSum / count),
                        static_cast<uint8_t>(n.redSum / count), static_cast<uint8_t>(n.alphaSum / count)};
            return;
        }
        for (uint32_t c : n.child)
            self(self, c);
    };
    walk(walk, m_root);
}

// ---- nearest palette entry

int NearestPaletteIndex(const RgbQuad* table, uint8_t red, uint8_t green, uint8_t blue)
{
    int best = 0;
    int32_t bestDistance = 200000;
    for (int i = 0; i < 256; ++i) {
        const int32_t db = blue - table[i].rgbBlue;
        const int32_t dg = green - table[i].rgbGreen;
        const int32_t dr = red - table[i].rgbRed;
        const int32_t d = db * db + dg * dg + dr * dr;
        if (d == 0)
            return i;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

NearestPaletteCache::NearestPaletteCache(const RgbQuad* table, bool plain) : m_filter(Filter)
{
    Tables& spare = Spare();
    m_fine = std::move(spare.fine);
    if (m_fine)
        std::fill_n(m_fine.get(), kFineSize, 0u);
    else
        m_fine.reset(new uint32_t[kFineSize]());
    for (uint32_t k = 0; k < 3; ++k) {
        m_coarse[k] = std::move(spare.coarse[k]);
        m_coarse[k].assign(size_t{64} << (3 * k), List{});
    }
    m_entries = std::move(spare.entries);
    m_pool = std::move(spare.pool);
    m_groups = std::move(spare.groups);
    m_entries.clear();
    m_pool.clear();
    m_groups.clear();
    // An entry equal to an earlier one can never be chosen: the earlier one wins every tie. The
    // search compares with every colour kept so far, without stopping at a match, so that it runs
    // as vectors.
    uint32_t kept[256];
    uint32_t count = 0;
    m_entries.reserve(256);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t colour = uint32_t{table[i].rgbRed} << 16 | uint32_t{table[i].rgbGreen} << 8 | table[i].rgbBlue;
        uint32_t seen = 0;
        for (uint32_t k = 0; k < count; ++k)
            seen |= kept[k] == colour ? 1u : 0u;
        if (seen == 0) {
            kept[count++] = colour;
            m_entries.push_back({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, static_cast<uint8_t>(i)});
        }
    }
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !plain)
        m_filter = FilterAvx2;
#else
    (void)plain;
#endif
    m_groups.reserve(1024); // a thread's first cache; later ones keep the room the last one grew to
}

NearestPaletteCache::~NearestPaletteCache()
{
    Tables& spare = Spare();
    if (!spare.fine) { // the thread's first cache to end keeps its tables for the next
        spare.fine = std::move(m_fine);
        for (uint32_t k = 0; k < 3; ++k)
            spare.coarse[k] = std::move(m_coarse[k]);
        spare.entries = std::move(m_entries);
        spare.pool = std::move(m_pool);
        spare.groups = std::move(m_groups);
    }
}

NearestPaletteCache::Tables& NearestPaletteCache::Spare()
{
    thread_local Tables spare;
    return spare;
}

namespace {

// Per block size (8 << shift, shift 0 to 3), per block position along a channel and per channel
// value: the squared distance from the value to the nearest and to the farthest value of the block.
struct BlockReach
{
    static constexpr uint32_t kFirstRow[4] = {0, 32, 48, 56}; // 32, 16, 8, 4 positions
    uint16_t nearSq[60][256] = {};
    uint16_t farSq[60][256] = {};

    constexpr BlockReach()
    {
        for (uint32_t shift = 0; shift < 4; ++shift)
            for (int32_t p = 0; p < (32 >> shift); ++p)
                for (int32_t v = 0; v < 256; ++v) {
                    const int32_t lo = p << (3 + shift), hi = lo + (8 << shift) - 1;
                    const int32_t out = v < lo ? lo - v : v > hi ? v - hi : 0;
                    const int32_t far = v - lo > hi - v ? v - lo : hi - v;
                    nearSq[kFirstRow[shift] + uint32_t(p)][v] = static_cast<uint16_t>(out * out);
                    farSq[kFirstRow[shift] + uint32_t(p)][v] = static_cast<uint16_t>(far * far);
                }
    }
};

constexpr BlockReach kBlockReach;

} // namespace

// Every entry whose nearest possible distance to the box is no greater than the smallest farthest
// distance of any of them: any colour of the box has its nearest entries (ties included) among
// these, in index order. Filtering the candidates of an enclosing box gives the same guarantee.
uint32_t NearestPaletteCache::Filter(const Candidate* from, uint32_t count, uint32_t shift, uint32_t r8,
                                     uint32_t g8, uint32_t b8, Candidate* kept)
{
    const BlockReach& reach = kBlockReach;
    const uint32_t row = BlockReach::kFirstRow[shift];
    const uint16_t* nr = reach.nearSq[row + (r8 >> shift)];
    const uint16_t* ng = reach.nearSq[row + (g8 >> shift)];
    const uint16_t* nb = reach.nearSq[row + (b8 >> shift)];
    const uint16_t* fr = reach.farSq[row + (r8 >> shift)];
    const uint16_t* fg = reach.farSq[row + (g8 >> shift)];
    const uint16_t* fb = reach.farSq[row + (b8 >> shift)];
    // One pass keeps what is within the smallest farthest distance so far, a second what is within
    // the final one (the bound only falls, so the first pass loses nothing the second keeps).
    int32_t nearest[256];
    int32_t bound = INT32_MAX;
    uint32_t m = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const Candidate c = from[k];
        const int32_t n = nr[c.red] + ng[c.green] + nb[c.blue];
        bound = std::min(bound, fr[c.red] + fg[c.green] + fb[c.blue]);
        kept[m] = c;
        nearest[m] = n;
        m += n <= bound ? 1 : 0;
    }
    uint32_t j = 0;
    for (uint32_t k = 0; k < m; ++k) {
        kept[j] = kept[k];
        j += nearest[k] <= bound ? 1 : 0;
    }
    return j;
}

#if defined(__x86_64__)
namespace {

// Per mask of eight lanes, the lanes set in it, lowest first (then zeros).
struct LeftPack
{
    uint8_t lanes[256][8] = {};
    constexpr LeftPack()
    {
        for (uint32_t mask = 0; mask < 256; ++mask)
            for (uint32_t lane = 0, n = 0; lane < 8; ++lane)
                if (mask & (1u << lane))
                    lanes[mask][n++] = static_cast<uint8_t>(lane);
    }
};

constexpr LeftPack kLeftPack;

// The squared distances of four candidates (16-bit lanes: red, green, blue, index) to a box, the
// nearest and the farthest, each as two 32-bit sums a candidate (red + green, blue + index lane).
// The bounds of the box (`lo`, `hi` a lane) set the index lane's distance to 0.
struct BoxSquares
{
    __m256i near, far;
    [[gnu::target("avx2"), gnu::always_inline]] inline BoxSquares(__m128i four, __m256i nearLo, __m256i nearHi,
                                                                    __m256i farLo, __m256i farHi)
    {
        const __m256i c = _mm256_cvtepu8_epi16(four);
        // below the box or above it (one of the two is 0), and the larger of the distances to its ends
        const __m256i out = _mm256_or_si256(_mm256_subs_epu16(nearLo, c), _mm256_subs_epu16(c, nearHi));
        const __m256i wide = _mm256_max_epu16(_mm256_subs_epu16(c, farLo), _mm256_subs_epu16(farHi, c));
        near = _mm256_madd_epi16(out, out);
        far = _mm256_madd_epi16(wide, wide);
    }
};

} // namespace

// Eight entries a pass. A candidate is four bytes (red, green, blue, index), widened to four 16-bit
// lanes: the distances of a channel to the box by saturating subtractions, their squares summed in
// pairs (red + green, blue + a zero for the index), then the pairs of a candidate added.
[[gnu::target("avx2")]] uint32_t NearestPaletteCache::FilterAvx2(const Candidate* from, uint32_t count, uint32_t shift,
                                                                 uint32_t r8, uint32_t g8, uint32_t b8,
                                                                 Candidate* kept)
{
    static_assert(sizeof(Candidate) == 4);
    const int16_t size = static_cast<int16_t>(8 << shift);
    const auto lo = [&](uint32_t c8) { return static_cast<int16_t>(static_cast<int16_t>(c8 >> shift) * size); };
    const int16_t loR = lo(r8), loG = lo(g8), loB = lo(b8);
    const int16_t hiR = static_cast<int16_t>(loR + size - 1), hiG = static_cast<int16_t>(loG + size - 1),
                  hiB = static_cast<int16_t>(loB + size - 1);
    // the index lane: nothing below 0 or above 255 (near), nothing above 255 or below 0 (far)
    const __m256i nearLo = _mm256_setr_epi16(loR, loG, loB, 0, loR, loG, loB, 0, loR, loG, loB, 0, loR, loG, loB, 0);
    const __m256i nearHi = _mm256_setr_epi16(hiR, hiG, hiB, 255, hiR, hiG, hiB, 255, hiR, hiG, hiB, 255, hiR, hiG, hiB, 255);
    const __m256i farLo = _mm256_setr_epi16(loR, loG, loB, 255, loR, loG, loB, 255, loR, loG, loB, 255, loR, loG, loB, 255);
    const __m256i farHi = _mm256_setr_epi16(hiR, hiG, hiB, 0, hiR, hiG, hiB, 0, hiR, hiG, hiB, 0, hiR, hiG, hiB, 0);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t firstWord;
    std::memcpy(&firstWord, from, sizeof firstWord);
    const __m256i first = _mm256_set1_epi32(firstWord);
    alignas(32) int32_t nearest[256];
    __m256i bound = _mm256_set1_epi32(INT32_MAX);
    for (uint32_t k = 0; k < count; k += 8) {
        __m256i v;
        if (count - k >= 8) {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k));
        } else {
            // the lanes after the last entry repeat the first one, which changes no bound
            const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count - k)), lane);
            v = _mm256_blendv_epi8(first, _mm256_maskload_epi32(reinterpret_cast<const int*>(from + k), valid), valid);
        }
        const BoxSquares a(_mm256_castsi256_si128(v), nearLo, nearHi, farLo, farHi);
        const BoxSquares b(_mm256_extracti128_si256(v, 1), nearLo, nearHi, farLo, farHi);
        // pairs added: candidates 0 1 4 5 | 2 3 6 7, put back in order for the near ones
        const __m256i n = _mm256_permute4x64_epi64(_mm256_hadd_epi32(a.near, b.near), 0xD8);
        _mm256_store_si256(reinterpret_cast<__m256i*>(nearest + k), n);
        bound = _mm256_min_epi32(bound, _mm256_hadd_epi32(a.far, b.far));
    }
    __m128i b = _mm_min_epi32(_mm256_castsi256_si128(bound), _mm256_extracti128_si256(bound, 1));
    b = _mm_min_epi32(b, _mm_shuffle_epi32(b, 0x4E));
    b = _mm_min_epi32(b, _mm_shuffle_epi32(b, 0xB1));
    const __m256i limit = _mm256_broadcastd_epi32(b);
    // the entries kept of each eight moved to the front of the lanes and stored whole: the lanes
    // after them are written over by the next eight or lie past the end (`kept` has room for them)
    uint32_t m = 0;
    for (uint32_t k = 0; k < count; k += 8) {
        const __m256i above = _mm256_cmpgt_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(nearest + k)), limit);
        uint32_t keep = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(above))) & 0xFFu;
        if (count - k < 8)
            keep &= (1u << (count - k)) - 1;
        const __m256i v = count - k >= 8 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k))
                                         : _mm256_maskload_epi32(reinterpret_cast<const int*>(from + k),
                                                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count - k)), lane));
        const __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLeftPack.lanes[keep])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + m), _mm256_permutevar8x32_epi32(v, order));
        m += static_cast<uint32_t>(__builtin_popcount(keep));
    }
    return m;
}
#endif

NearestPaletteCache::List NearestPaletteCache::Coarse(uint32_t shift, uint32_t r8, uint32_t g8, uint32_t b8)
{
    const uint32_t bits = 5 - shift; // of a block's position along a channel
    List& list = m_coarse[3 - shift][(r8 >> shift) << (2 * bits) | (g8 >> shift) << bits | (b8 >> shift)];
    if (list.count == 0) {
        // the candidates of the block around it, or all entries
        const List outer = shift < 3 ? Coarse(shift + 1, r8, g8, b8) : List{0, 0};
        const Candidate* from = shift < 3 ? m_pool.data() + outer.start : m_entries.data();
        const uint32_t count = shift < 3 ? outer.count : static_cast<uint32_t>(m_entries.size());
        Candidate kept[kKeptRoom];
        const uint32_t n = m_filter(from, count, shift, r8, g8, b8, kept);
        list = {static_cast<uint32_t>(m_pool.size()), n};
        m_pool.insert(m_pool.end(), kept, kept + n);
    }
    return list;
}

uint8_t NearestPaletteCache::Find(uint8_t red, uint8_t green, uint8_t blue)
{
    const List block = Block(red, green, blue);
    if (block.count == 1)
        return static_cast<uint8_t>(block.start);
    const uint32_t groups = (block.count + 7) / 8;
#if defined(__x86_64__)
    if (m_filter == FilterAvx2) // the processor has AVX2 and the cache may use it
        return NearestScanAvx2::Scan(m_groups.data() + block.start, groups, red, green, blue);
#endif
    return Scan(m_groups.data() + block.start, groups, red, green, blue);
}

NearestPaletteCache::List NearestPaletteCache::Prepare(uint32_t key)
{
    const uint32_t r8 = (key >> 10) & 31, g8 = (key >> 5) & 31, b8 = key & 31;
    const List coarse = Coarse(1, r8, g8, b8);
    List list;
    if (coarse.count <= 8) {
        // every 8-block of the 16-block takes its list as it stands, filled here at once
        Candidate few[8];
        std::memcpy(few, m_pool.data() + coarse.start, sizeof(Candidate) * coarse.count);
        list = MakeGroups(few, coarse.count);
        const uint32_t first = key & ~(1u << 10 | 1u << 5 | 1u);
        for (const uint32_t other : {0u, 1u, 1u << 5, 1u << 5 | 1u})
            m_fine[first + other] = m_fine[first + (1u << 10) + other] = list.start << kCountBits | list.count;
        return list;
    }
    Candidate kept[kKeptRoom];
    list = MakeGroups(kept, m_filter(m_pool.data() + coarse.start, coarse.count, 0, r8, g8, b8, kept));
    m_fine[key] = list.start << kCountBits | list.count;
    return list;
}

NearestPaletteCache::List NearestPaletteCache::MakeGroups(Candidate* kept, uint32_t count)
{
    if (count == 1)
        return {kept[0].index, 1};
    // groups of 8; the lanes after the last candidate repeat the first one, which changes no
    // minimum
    const uint32_t groups = (count + 7) / 8;
    for (uint32_t k = count; k < 8 * groups; ++k)
        kept[k] = kept[0];
    const List list{static_cast<uint32_t>(m_groups.size()), count};
    m_groups.resize(m_groups.size() + groups);
    for (uint32_t k = 0; k < groups; ++k) {
        Group& g = m_groups[list.start + k];
#if defined(__x86_64__)
        // eight candidates of four bytes to four rows of eight: three rounds of interleaving
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + 8 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + 8 * k + 4));
        const __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
        const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
        static_assert(sizeof(Group) == 32 && offsetof(Group, blue) == 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(&g), _mm_unpacklo_epi8(u0, u1));     // red, green
        _mm_store_si128(reinterpret_cast<__m128i*>(&g) + 1, _mm_unpackhi_epi8(u0, u1)); // blue, index
#else
        for (uint32_t j = 0; j < 8; ++j) {
            const Candidate& c = kept[8 * k + j];
            g.red[j] = c.red;
            g.green[j] = c.green;
            g.blue[j] = c.blue;
            g.index[j] = c.index;
        }
#endif
    }
    return list;
}
