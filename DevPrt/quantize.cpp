#include "DevPrt/quantize.h"

#include <algorithm>

#include "DevPrt/bitmap_pixels.h"

namespace {

constexpr uint32_t kShallowLevels = 4;
constexpr uint32_t kShallowSize = 1u << 12;
constexpr int kExactBits = 13;
constexpr uint32_t kExactSize = 1u << kExactBits;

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
        m_memo->shallow.reset(new Memo[kShallowSize]);
        m_memo->exact.reset(new Memo[kExactSize]);
    }
    m_generation = m_memo->generation;
    NextGeneration(); // nothing memoized by an earlier quantizer holds here
    m_nodes.resize(1); // slot 0: no node
}

CQuantizer::~CQuantizer()
{
    m_memo->generation = m_generation;
    if (!SpareMemo())
        SpareMemo() = std::move(m_memo);
}

std::unique_ptr<CQuantizer::MemoTables>& CQuantizer::SpareMemo()
{
    thread_local std::unique_ptr<MemoTables> spare;
    return spare;
}

// A generation no entry of the tables holds; after the last one the tables are cleared.
void CQuantizer::NextGeneration()
{
    if (m_generation == UINT32_MAX) {
        std::fill_n(m_memo->shallow.get(), kShallowSize, Memo{});
        std::fill_n(m_memo->exact.get(), kExactSize, Memo{});
        m_generation = 0;
    }
    ++m_generation;
}

uint32_t CQuantizer::NewNode(uint32_t level)
{
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
        m_nodes[index] = OctreeNode{};
    } else {
        index = static_cast<uint32_t>(m_nodes.size());
        m_nodes.emplace_back();
    }
    if (level == m_colorBits) {
        m_nodes[index].leaf = true;
        ++m_leafCount;
    } else {
        m_nodes[index].next = m_reducible[level];
        m_reducible[level] = index;
    }
    return index;
}

// The leaf that the colour belongs to, creating the path down to it.
uint32_t CQuantizer::FindLeaf(uint8_t red, uint8_t green, uint8_t blue, uint32_t& leafLevel)
{
    const uint32_t colour = (uint32_t{red} << 16) | (uint32_t{green} << 8) | blue;
    Memo& shallow = m_memo->shallow[ShallowKey(red, green, blue)];
    if (shallow.generation == m_generation) {
        leafLevel = shallow.level;
        return shallow.leaf;
    }
    Memo& exact = m_memo->exact[(colour * 0x9E3779B1u) >> (32 - kExactBits)];
    if (exact.generation == m_generation && exact.colour == colour) {
        leafLevel = exact.level;
        return exact.leaf;
    }

    if (m_root == 0)
        m_root = NewNode(0);
    uint32_t node = m_root;
    uint32_t level = 0;
    while (!m_nodes[node].leaf) {
        const uint32_t shift = 7 - level;
        const uint32_t mask = 0x80u >> level;
        const uint32_t index =
            (((red & mask) >> shift) << 2) | (((green & mask) >> shift) << 1) | ((blue & mask) >> shift);
        ++level;
        uint32_t child = m_nodes[node].child[index];
        if (child == 0) {
            child = NewNode(level);
            m_nodes[node].child[index] = child; // after NewNode: the pool may have moved
        }
        node = child;
    }
    if (level <= kShallowLevels)
        shallow = Memo{m_generation, 0, node, level};
    else
        exact = Memo{m_generation, colour, node, level};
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

bool CQuantizer::ReduceTree()
{
    if (m_colorBits == 0)
        return false;
    uint32_t level = m_colorBits - 1;
    while (level > 0 && m_reducible[level] == 0)
        --level;
    const uint32_t node = m_reducible[level];
    if (node == 0)
        return false;
    m_reducible[level] = m_nodes[node].next;

    OctreeNode& n = m_nodes[node];
    uint32_t children = 0;
    for (uint32_t& c : n.child) {
        if (c == 0)
            continue;
        const OctreeNode& k = m_nodes[c];
        n.pixelCount += k.pixelCount;
        n.redSum += k.redSum;
        n.greenSum += k.greenSum;
        n.blueSum += k.blueSum;
        n.alphaSum += k.alphaSum;
        m_free.push_back(c);
        c = 0;
        ++children;
    }
    n.leaf = true;
    m_leafCount = m_leafCount + 1 - children;
    NextGeneration(); // leaves were freed: forget every memo
    return true;
}

void CQuantizer::DeleteTree()
{
    m_nodes.assign(1, OctreeNode{});
    m_free.clear();
    m_root = 0;
    m_leafCount = 0;
    m_reducible.fill(0);
    NextGeneration();
}

// Feeds every pixel (rows in storage order). A pixel that falls into the leaf of the pixel before
// it (the same top bits down to the leaf's level) is summed here and reaches the leaf with the rest
// of its run: the tree only changes when a new leaf is made, in AddColor, and the run is added
// before that.
template <class Decode> void CQuantizer::AddRows(const CBitmapPicture& picture, Decode decode)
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
        for (int32_t x = 0; x < w; ++x) {
            const RgbQuad c = decode(row, x);
            const uint32_t colour = uint32_t{c.rgbRed} << 16 | uint32_t{c.rgbGreen} << 8 | c.rgbBlue;
            if ((colour & runMask) == runColour) {
                ++count;
                red += c.rgbRed;
                green += c.rgbGreen;
                blue += c.rgbBlue;
                alpha += c.rgbReserved;
                continue;
            }
            flush();
            const uint32_t generation = m_generation;
            uint32_t level;
            runLeaf = AddColorAt(c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved, level);
            if (generation == m_generation) { // no reduction: the leaf stands
                const uint32_t top = (0xFF00u >> level) & 0xFFu;
                runMask = top << 16 | top << 8 | top;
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
        AddRows(picture, [](const uint8_t* row, int32_t x) {
            const bmppixel::Rgb c = decltype(layout)::Get(row, x);
            return RgbQuad{c.blue, c.green, c.red, 0};
        });
    };
    switch (bits) {
    case 1:
    case 4:
    case 8:
        AddRows(picture, indexed);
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

NearestPaletteCache::NearestPaletteCache(const RgbQuad* table) : m_coarse(4096), m_fine(new uint32_t[1u << 15]())
{
    // An entry equal to an earlier one can never be chosen: the earlier one wins every tie.
    for (uint32_t i = 0; i < 256; ++i) {
        const Candidate e{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, static_cast<uint8_t>(i)};
        const bool seen = std::any_of(m_entries.begin(), m_entries.end(), [&](const Candidate& o) {
            return o.red == e.red && o.green == e.green && o.blue == e.blue;
        });
        if (!seen)
            m_entries.push_back(e);
    }
    const size_t n = m_entries.size();
    m_nearSq.resize(3 * 16 * n);
    m_farSq.resize(3 * 16 * n);
    for (int c = 0; c < 3; ++c)
        for (int32_t b = 0; b < 16; ++b)
            for (size_t k = 0; k < n; ++k) {
                const int32_t v = c == 0 ? m_entries[k].red : c == 1 ? m_entries[k].green : m_entries[k].blue;
                const int32_t lo = 16 * b, hi = lo + 15;
                const int32_t out = v < lo ? lo - v : v > hi ? v - hi : 0;
                const int32_t far = std::max(v - lo, hi - v);
                m_nearSq[(size_t(c) * 16 + size_t(b)) * n + k] = out * out;
                m_farSq[(size_t(c) * 16 + size_t(b)) * n + k] = far * far;
            }
}

// Every entry whose nearest possible distance to the box is no greater than the smallest farthest
// distance of any of them: any colour of the box has its nearest entries (ties included) among
// these, in index order. Filtering the candidates of an enclosing box gives the same guarantee.
NearestPaletteCache::List NearestPaletteCache::Filter(const Candidate* from, uint32_t count,
                                                      const int32_t lo[3], int32_t size,
                                                      std::vector<Candidate>& pool)
{
    int32_t nearest[256];
    int32_t farthest[256];
    auto reach = [size](int32_t v, int32_t lo, int32_t& nearSq, int32_t& farSq) {
        const int32_t below = lo - v;
        const int32_t above = v - (lo + size - 1);
        const int32_t out = below > 0 ? below : above > 0 ? above : 0;
        const int32_t toLo = v - lo, toHi = lo + size - 1 - v;
        const int32_t f = toLo > toHi ? toLo : toHi;
        nearSq += out * out;
        farSq += f * f;
    };
    for (uint32_t k = 0; k < count; ++k) {
        int32_t n = 0, f = 0;
        reach(from[k].red, lo[0], n, f);
        reach(from[k].green, lo[1], n, f);
        reach(from[k].blue, lo[2], n, f);
        nearest[k] = n;
        farthest[k] = f;
    }
    int32_t bound = INT32_MAX;
    for (uint32_t k = 0; k < count; ++k)
        bound = std::min(bound, farthest[k]);
    List list{static_cast<uint32_t>(pool.size()), 0};
    for (uint32_t k = 0; k < count; ++k)
        if (nearest[k] <= bound)
            pool.push_back(from[k]);
    list.count = static_cast<uint32_t>(pool.size()) - list.start;
    return list;
}

NearestPaletteCache::List NearestPaletteCache::Prepare(uint32_t key)
{
    const uint32_t r8 = (key >> 10) & 31, g8 = (key >> 5) & 31, b8 = key & 31;
    List& coarse = m_coarse[(r8 >> 1) << 8 | (g8 >> 1) << 4 | (b8 >> 1)];
    if (coarse.count == 0) {
        // the filter of the 16-block over all entries, from the per-channel terms
        const size_t n = m_entries.size();
        const int32_t* nr = &m_nearSq[(0 * 16 + (r8 >> 1)) * n];
        const int32_t* ng = &m_nearSq[(1 * 16 + (g8 >> 1)) * n];
        const int32_t* nb = &m_nearSq[(2 * 16 + (b8 >> 1)) * n];
        const int32_t* fr = &m_farSq[(0 * 16 + (r8 >> 1)) * n];
        const int32_t* fg = &m_farSq[(1 * 16 + (g8 >> 1)) * n];
        const int32_t* fb = &m_farSq[(2 * 16 + (b8 >> 1)) * n];
        int32_t sumNear[256];
        int32_t bound = INT32_MAX;
        for (size_t k = 0; k < n; ++k) {
            sumNear[k] = nr[k] + ng[k] + nb[k];
            const int32_t f = fr[k] + fg[k] + fb[k];
            bound = f < bound ? f : bound;
        }
        coarse.start = static_cast<uint32_t>(m_coarsePool.size());
        for (size_t k = 0; k < n; ++k)
            if (sumNear[k] <= bound)
                m_coarsePool.push_back(m_entries[k]);
        coarse.count = static_cast<uint32_t>(m_coarsePool.size()) - coarse.start;
    }
    const int32_t lo[3] = {int32_t(r8) * 8, int32_t(g8) * 8, int32_t(b8) * 8};
    m_finePool.clear();
    List list = Filter(m_coarsePool.data() + coarse.start, coarse.count, lo, 8, m_finePool);
    if (list.count == 1) {
        list.start = m_finePool.back().index;
    } else {
        // groups of 8; the lanes after the last candidate repeat the first one, which changes no
        // minimum
        list.start = static_cast<uint32_t>(m_groups.size());
        m_groups.resize(m_groups.size() + (list.count + 7) / 8);
        for (uint32_t k = 0; k < (list.count + 7) / 8 * 8; ++k) {
            Group& g = m_groups[list.start + k / 8];
            const Candidate& c = m_finePool[k < list.count ? k : 0];
            g.red[k % 8] = c.red;
            g.green[k % 8] = c.green;
            g.blue[k % 8] = c.blue;
            g.index[k % 8] = c.index;
        }
    }
    m_fine[key] = list.start << kCountBits | list.count;
    return list;
}
