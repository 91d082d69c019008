// Octree colour quantization (at most 256 colours) and the nearest-palette search of the 8-bit
// conversions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "DevPrt/bitmap_picture.h"

// A node of the colour octree, one cache line. Children are indexes into the quantizer's node pool
// (0: none); child index = 4 x red bit + 2 x green bit + blue bit of the colour at the node's level.
// A pool holds fewer than 2^16 nodes: those alive at once, at most 8 a leaf and 257 leaves.
struct alignas(64) OctreeNode
{
    uint64_t redSum = 0;
    uint64_t greenSum = 0;
    uint64_t blueSum = 0;
    uint64_t alphaSum = 0;
    std::array<uint16_t, 8> child{};
    uint32_t pixelCount = 0;
    uint32_t stamp = 0; // new for every node made, so that a memo of a freed leaf is seen as such
    uint16_t next = 0;  // next node of the same level's reducible list
    uint16_t key = 0;   // 4 levels deep or less: the shallow memo's key of its colours, lower bits 0
    bool leaf = false;
};
static_assert(sizeof(OctreeNode) == 64);

class CQuantizer
{
  public:
    // colorBits: depth of the tree, 1 to 8 (larger values count as 8).
    explicit CQuantizer(uint32_t colorBits);
    ~CQuantizer();
    CQuantizer(const CQuantizer&) = delete;
    CQuantizer& operator=(const CQuantizer&) = delete;

    // Feeds every pixel of the picture (rows in storage order) into the tree. 1, or 0 for a bit
    // count other than 1, 4, 8, 16, 24, 32.
    int QuantizeImage(const CBitmapPicture& picture);
    // Gives every leaf, depth first, the next entry of `table` (256 entries): the average colour
    // of its pixels. Entries after the last leaf keep what they held.
    void ReadPalette(RgbQuad* table) const;

    // One pixel; the tree is reduced back to the maximum colour count at once.
    void AddColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    // Merges the children of the deepest reducible node into it; false when there is none.
    bool ReduceTree();
    void DeleteTree();

    uint32_t LeafCount() const { return m_leafCount; }

  private:
    uint32_t NewNode(uint32_t level, uint32_t key, bool leaf);
    // the deepest level with a reducible node (0 when none is)
    uint32_t DeepestReducible() const;
    // The level at which a path made new from level `first` on ends in its leaf.
    uint32_t NewLeafLevel(uint32_t first) const;
    // The leaf `node`, 4 levels deep or less, into the shallow memo for every colour of it.
    void FillShallowBox(uint32_t node, uint32_t level);
    uint32_t FindLeaf(uint8_t red, uint8_t green, uint8_t blue, uint32_t& leafLevel);
    [[gnu::noinline]] uint32_t WalkToLeaf(uint8_t red, uint8_t green, uint8_t blue, uint32_t& leafLevel);
    uint32_t AddColorAt(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint32_t& leafLevel);
    template <bool kBlocks24, class Decode> void AddRows(const CBitmapPicture& picture, Decode decode);
#if defined(__x86_64__)
    struct Blocks24
    {
        uint32_t count;
        uint64_t red, green, blue;
        int32_t end;
    };
    [[gnu::noinline]] static Blocks24 AddBlocks24(const uint8_t* row, int32_t x, int32_t w, uint32_t runColour,
                                                  uint32_t runMask, Blocks24 run);
#endif

    uint32_t m_colorBits;
    uint32_t m_root = 0;
    uint32_t m_leafCount = 0;
    std::array<uint32_t, 9> m_reducible{};
    uint32_t m_maxColors = 256;
    uint32_t m_outputColors = 256;
    std::vector<OctreeNode> m_nodes; // slot 0 unused: index 0 means "no node"
    std::vector<uint32_t> m_free;

    // Colour -> leaf memo, two tables. The shallow one, by the top 4 bits of each channel, holds the
    // node of those colours' path 4 levels deep, or the leaf above it, as node | level << 24, with
    // kShallowLeaf when it is a leaf (0: none); a reduction 4 levels deep or less writes the merged
    // node, a leaf now, into every entry of its colours. The exact one holds deeper leaves by the
    // whole colour, each while its leaf lives: a reduction frees only the leaves it merges, and a
    // node made later in a freed slot has another stamp.
    static constexpr uint32_t kShallowLeaf = 1u << 31;
    // (a pool holds far fewer than 2^24 nodes: at most 8 a leaf, and 257 leaves)
    static uint32_t ShallowEntry(uint32_t node, uint32_t level, bool leaf)
    {
        return node | level << 24 | (leaf ? kShallowLeaf : 0);
    }
    static uint32_t ShallowNode(uint32_t entry) { return entry & 0xFFFFFFu; }
    static uint32_t ShallowLevel(uint32_t entry) { return (entry >> 24) & 0x7Fu; }
    struct Memo
    {
        uint32_t stamp = 0;
        uint32_t colour = 0;
        uint32_t leaf = 0;
        uint32_t level = 0;
    };
    // The memo's tables (32 KiB) pass from one quantizer of a thread to the next with the last
    // stamp given, so a picture neither allocates them nor clears the exact one; the node pool's
    // storage goes with them.
    struct MemoTables
    {
        uint32_t stamp = 0;
        std::unique_ptr<uint32_t[]> shallow; // 4096
        std::unique_ptr<Memo[]> exact;   // 1024
        std::vector<OctreeNode> nodes;
        std::vector<uint32_t> free;
    };
    static std::unique_ptr<MemoTables>& SpareMemo();
    bool Holds(const Memo& memo) const
    {
        return memo.leaf < m_nodes.size() && m_nodes[memo.leaf].stamp == memo.stamp;
    }
    void ClearNodes();

    uint32_t m_reductions = 0;
    std::unique_ptr<MemoTables> m_memo;
    uint32_t* m_shallow = nullptr; // m_memo's shallow table
};

// The entry of a 256-entry table nearest to the colour (sum of squared channel differences); the
// first of equally near entries wins, and every entry takes part.
int NearestPaletteIndex(const RgbQuad* table, uint8_t red, uint8_t green, uint8_t blue);

// NearestPaletteIndex for many pixels against one table, with the same answers, through a
// colour -> index cache by blocks of 8 x 8 x 8 colours: a block holds its index when one entry is
// nearest to every colour of it, else the few entries that can be nearest there, in groups of 8
// (padded with entries too far away to win) that are scanned whole, without a branch per entry.
// A block is filled when first used from the candidates of its 16 x 16 x 16 block, found in turn
// among those of its 32-block and of its 64-block, which is the only one to look at all entries.
// Where the 16-block has 8 candidates or fewer, its 8-blocks share its one group (or its index),
// and are filled together.
class NearestPaletteCache
{
  public:
    // `plain`: fill the blocks with the plain C++ filter even where the processor has AVX2.
    explicit NearestPaletteCache(const RgbQuad* table, bool plain = false);
    ~NearestPaletteCache();
    NearestPaletteCache(const NearestPaletteCache&) = delete;
    NearestPaletteCache& operator=(const NearestPaletteCache&) = delete;

    // Eight candidates: their channels and their index, one lane each (half a cache line).
    struct alignas(32) Group
    {
        uint8_t red[8], green[8], blue[8], index[8];
    };

    // A block of colours: count 1 holds the nearest entry in `start`; a larger count is the number
    // of candidates, which fill groups from Groups() + start on.
    struct List
    {
        uint32_t start = 0;
        uint32_t count = 0;
    };

    // The block of the colour, filled when first used.
    [[gnu::always_inline]] List Block(uint8_t red, uint8_t green, uint8_t blue)
    {
        const uint32_t key = (uint32_t{red} >> 3) << 10 | (uint32_t{green} >> 3) << 5 | (uint32_t{blue} >> 3);
        const uint32_t block = m_fine[key];
        return block != 0 ? List{block >> kCountBits, block & kCountMask} : Prepare(key);
    }
    const Group* Groups() const { return m_groups.data(); }

    uint8_t Find(uint8_t red, uint8_t green, uint8_t blue);

    // The candidate of `groups` nearest to the colour, the lowest index among equals: the distance
    // sits above the index, so the smallest key wins. Every lane of a group takes part (the
    // padding never wins).
    static uint8_t Scan(const Group* groups, uint32_t count, int32_t red, int32_t green, int32_t blue)
    {
        uint32_t best = UINT32_MAX;
        for (uint32_t k = 0; k < 8 * count; ++k) {
            const Group& c = groups[k / 8];
            const int32_t dr = red - c.red[k % 8], dg = green - c.green[k % 8], db = blue - c.blue[k % 8];
            const uint32_t key = static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8 | static_cast<uint32_t>(c.index[k % 8]);
            best = key < best ? key : best;
        }
        return static_cast<uint8_t>(best);
    }

  private:
    struct Candidate
    {
        uint8_t red, green, blue, index;
    };
    // Fills the 8-block `key`: a count of 1 holds the index itself in `start`, a larger count the
    // first of its groups in m_groups.
    List Prepare(uint32_t key);
    // The List of the `count` candidates of `kept` (at least 1): the index of a single one, else
    // their groups, made here. `kept` has room for a last group of 8 (the padding is written there).
    List MakeGroups(Candidate* kept, uint32_t count);
    // The candidates of the block of 8 << shift (shift 1, 2, 3: 16, 32, 64) holding the 8-block at
    // (r8, g8, b8), from m_pool; filled when first used from those of the block around it.
    List Coarse(uint32_t shift, uint32_t r8, uint32_t g8, uint32_t b8);
    // Writes to `kept` (kKeptRoom entries) the entries among `from` (at most 256) that can be
    // nearest within the block of 8 << shift holding the 8-block at (r8, g8, b8), and returns their
    // number (at least 1). `from` holds every entry that can be nearest in a block around it.
    static constexpr uint32_t kKeptRoom = 256 + 8;
    static uint32_t Filter(const Candidate* from, uint32_t count, uint32_t shift, uint32_t r8, uint32_t g8,
                           uint32_t b8, Candidate* kept);
    // the same, eight entries at a time (AVX2)
    static uint32_t FilterAvx2(const Candidate* from, uint32_t count, uint32_t shift, uint32_t r8, uint32_t g8,
                               uint32_t b8, Candidate* kept);
    using FilterFn = uint32_t (*)(const Candidate*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, Candidate*);

    // The cache's tables; those of the last cache of a thread wait for its next one, so that a
    // printer's pictures after the first take no fresh memory (their cost stays that of their pixels).
    struct Tables
    {
        std::unique_ptr<uint32_t[]> fine;
        std::vector<List> coarse[3];
        std::vector<Candidate> entries, pool;
        std::vector<Group> groups;
    };
    static Tables& Spare();

    FilterFn m_filter;
    std::vector<Candidate> m_entries; // distinct colours of the table with their first index
    // the blocks of 64, 32 and 16 (4, 8, 16 a channel), their candidates in m_pool; count 0: not filled
    std::vector<List> m_coarse[3];
    std::vector<Candidate> m_pool;
    // 32768 blocks of 8, each its List as start << kCountBits | count; 0: not filled
    static constexpr uint32_t kCountBits = 9;
    static constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
    static constexpr uint32_t kFineSize = 1u << 15;
    std::unique_ptr<uint32_t[]> m_fine;
    std::vector<Group> m_groups;
};

#if defined(__x86_64__)
// NearestPaletteCache::Scan with AVX2, for processors that have it (chosen at run time: the build
// targets any x86-64). One group (the common case) by 16-bit lanes: the sums of squares saturate
// at 65535 and the processor's minimum-position instruction gives the first nearest lane; a group
// whose nearest candidate is that far, and a list of several groups, go by 32-bit keys, a group
// of 8 a pass.
struct NearestScanAvx2
{
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m256i Lanes(const uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::target("avx2"), gnu::always_inline]] static inline __m128i Lanes16(const uint8_t* p)
    {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    [[gnu::target("avx2")]] static inline uint8_t Scan(const NearestPaletteCache::Group* groups, uint32_t count,
                                                       int32_t red, int32_t green, int32_t blue)
    {
        if (count == 1) {
            const NearestPaletteCache::Group& c = groups[0];
            const __m128i dr = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(red)), Lanes16(c.red));
            const __m128i dg = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(green)), Lanes16(c.green));
            const __m128i db = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(blue)), Lanes16(c.blue));
            const __m128i d = _mm_adds_epu16(_mm_adds_epu16(_mm_mullo_epi16(dr, dr), _mm_mullo_epi16(dg, dg)),
                                             _mm_mullo_epi16(db, db));
            const auto m = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(d)));
            if ((m & 0xFFFFu) != 0xFFFFu)
                return c.index[m >> 16];
        }
        const __m256i r = _mm256_set1_epi32(red), g = _mm256_set1_epi32(green), b = _mm256_set1_epi32(blue);
        __m256i best = _mm256_set1_epi32(-1);
        for (uint32_t k = 0; k < count; ++k) {
            const NearestPaletteCache::Group& c = groups[k];
            const __m256i dr = _mm256_sub_epi32(r, Lanes(c.red));
            const __m256i dg = _mm256_sub_epi32(g, Lanes(c.green));
            const __m256i db = _mm256_sub_epi32(b, Lanes(c.blue));
            const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                               _mm256_mullo_epi32(db, db));
            best = _mm256_min_epu32(best, _mm256_or_si256(_mm256_slli_epi32(d, 8), Lanes(c.index)));
        }
        __m128i m = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
        m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
        m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
        return static_cast<uint8_t>(_mm_cvtsi128_si32(m));
    }
};
#endif
