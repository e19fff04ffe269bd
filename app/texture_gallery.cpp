/*
 * Lists the textures of the open document, filters that list, and decodes thumbnails on worker
 * threads. Build reads the XPR headers into m_items and then applies the last filter again, which
 * fills m_shown with indexes into m_items. The queue copies the items when it is made, so its
 * indexes mean that copy even if the gallery is built again later. Request fills m_wanted, a
 * worker takes the front index, decodes it without the lock, stores it through Put and calls
 * ready, after which Get can hand it out. m_mutex guards the wanted list, the busy count, the stop
 * flag and the cache.
 */
#include "app/texture_gallery.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <set>

#include "app/document.h"
#include "app/item_names.h"
#include "app/preview.h"
#include "app/xpr_source.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "texture/dds_decoder.h"
#include "xpr/xpr_file.h"

namespace quillon {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// "char01.xpr" and 3 give "char01.03": the file name's stem and the texture's number.
std::string TextureName(const std::string& xprName, int position) {
    std::string stem = FileNameOf(xprName);
    // A dot in first place is not taken as the start of an extension, so the stem never becomes
    // empty that way. The number is padded to two digits but not cut: position 100 gives ".100".
    if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    char number[16];
    std::snprintf(number, sizeof number, ".%02d", position);
    return stem + number;
}

// Appends the textures of one XPR; false when it could not be read whole.
bool AddTextures(cDocument& doc, const tXprSource& source, std::vector<tGalleryItem>& items) {
    cXprFile xpr;
    // Has to be set before the parse, which would otherwise be free to keep pixels that the list
    // has no use for.
    xpr.SetPixelsKept(false);
    const tReadResult parse = ParseXpr(doc, source, xpr, false, true);
    const auto& textures = xpr.Textures();
    for (size_t p = 0; p < textures.size(); ++p) {
        tGalleryItem item;
        item.object = source.loose ? -1 : source.objectIndex;
        item.position = int(p);
        item.xprName = source.name;
        item.name = TextureName(source.name, int(p));
        item.format = textures[p].FormatName();
        item.width = textures[p].width;
        item.height = textures[p].height;
        item.offset = source.offset;
        item.size = source.size;
        items.push_back(std::move(item));
    }
    // The textures found are listed before the result is looked at, so a failed parse still leaves
    // its items in the list and only tells the caller to count it.
    return bool(parse);
}

}  // namespace

void cTextureGallery::Clear() {
    m_items.clear();
    m_shown.clear();
    m_unreadable = 0;
}

void cTextureGallery::Build(cDocument& doc) {
    Clear();
    if (doc.IsArchive()) {
        // Object indexes are int here and in tGalleryItem, so the unsigned count is capped before
        // the cast.
        const int count = int(std::min<uint32_t>(doc.Archive().Count(), INT_MAX));
        for (int i = 0; i < count; ++i) {
            // The XPR objects as the texture commands take them: by a name that holds ".xpr".
            if (ObjectName(doc, i).find(".xpr") == std::string::npos) continue;
            const tXprSource source = ObjectXpr(doc, i);
            // An object that gives no source or has no bytes is passed over without being counted;
            // m_unreadable counts only failed parses.
            if (!source || !source.hasBytes) continue;
            if (!AddTextures(doc, source, m_items)) ++m_unreadable;
        }
    } else if (doc.Kind() == cDocument::eKind::Xpr) {
        const tXprSource source = LooseXpr(doc, doc.Path());
        if (source && !AddTextures(doc, source, m_items)) ++m_unreadable;
    }
    // Clear emptied m_shown but kept the filter's text and format, so a rebuilt list comes up
    // under the same filter with indexes that fit the new items.
    SetFilter(m_text, m_format);
}

std::vector<std::string> cTextureGallery::Formats() const {
    std::set<std::string> formats;
    for (const tGalleryItem& item : m_items) formats.insert(item.format);
    return {formats.begin(), formats.end()};
}

void cTextureGallery::SetFilter(const std::string& text, const std::string& format) {
    // Build passes m_text and m_format themselves, so these can be self-assignments, which
    // std::string allows.
    m_text = text;
    m_format = format;
    const std::string wanted = Lower(text);
    m_shown.clear();
    for (size_t i = 0; i < m_items.size(); ++i) {
        const tGalleryItem& item = m_items[i];
        // The format must match exactly, while the text may stand anywhere in either name in any
        // letter case. An empty text or format lets everything through.
        if (!format.empty() && item.format != format) continue;
        if (!wanted.empty() && Lower(item.name).find(wanted) == std::string::npos &&
            Lower(item.xprName).find(wanted) == std::string::npos)
            continue;
        m_shown.push_back(i);
    }
}

int cTextureGallery::Find(int object, int position) const {
    // The list is in object order, and each XPR's textures in position order.
    const auto it = std::lower_bound(m_items.begin(), m_items.end(), std::make_pair(object, position),
                                     [](const tGalleryItem& item, const std::pair<int, int>& key) {
                                         return std::make_pair(item.object, item.position) < key;
                                     });
    // lower_bound gives the first item not below the key, which need not be the one asked for.
    // With items (3,0), (3,1) and (7,0), looking for (3,2) lands on (7,0), and the answer is -1.
    if (it == m_items.end() || it->object != object || it->position != position) return -1;
    return int(it - m_items.begin());
}

// ---- the decode queue ----

cThumbnailQueue::cThumbnailQueue(std::vector<tGalleryItem> items, std::string path, uint32_t side, size_t cacheSize,
                                 unsigned threads, std::function<void(size_t)> ready)
    : m_items(std::move(items)),
      m_path(std::move(path)),
      m_side(std::max<uint32_t>(side, 1)),
      m_cacheSize(std::max<size_t>(cacheSize, 1)),
      m_ready(std::move(ready)) {
    // Started in the body, when all the members that Work uses are ready. A thread count of 0
    // still gives one worker, as otherwise no request would ever be served.
    for (unsigned t = 0; t < std::max(threads, 1u); ++t) m_threads.emplace_back([this] { Work(); });
}

cThumbnailQueue::~cThumbnailQueue() { Stop(); }

// Can be called again, as the destructor does, because the joined threads are removed from the
// list. It must not be called from ready: that runs on a worker, which would then join itself.
void cThumbnailQueue::Stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a worker between testing the condition and going to sleep
        // cannot miss the wake-up that follows.
        m_stop = true;
        m_wanted.clear();
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        if (t.joinable()) t.join();
    m_threads.clear();
}

void cThumbnailQueue::Request(const std::vector<size_t>& items) {
    {
        std::lock_guard lock(m_mutex);
        // Only waiting items are dropped; a decode under way runs to its end. An empty list
        // therefore cancels whatever has not been started.
        m_wanted.clear();
        for (size_t item : items)
            if (item < m_items.size() && !m_cached.count(item)) m_wanted.push_back(item);
    }
    m_wake.notify_all();
}

std::shared_ptr<const tThumbnail> cThumbnailQueue::Get(size_t item) {
    std::lock_guard lock(m_mutex);
    const auto it = m_cached.find(item);
    if (it == m_cached.end()) return nullptr;
    // splice moves the node without invalidating iterators, so the one held in m_cached stays
    // right. The shared pointer returned keeps the thumbnail alive for the caller even if it is
    // evicted later.
    m_lru.splice(m_lru.begin(), m_lru, it->second);  // used now: kept longest
    return it->second->second;
}

bool cThumbnailQueue::Idle() {
    std::lock_guard lock(m_mutex);
    // Both tests are needed: an item being decoded has already left m_wanted. Work removes it and
    // raises m_busy under one lock, so no moment in between looks idle.
    return m_wanted.empty() && m_busy == 0;
}

void cThumbnailQueue::Put(size_t item, std::shared_ptr<const tThumbnail> thumb) {
    std::lock_guard lock(m_mutex);
    if (m_cached.count(item)) return;
    m_lru.emplace_front(item, std::move(thumb));
    m_cached[item] = m_lru.begin();
    // Evicts from the back, the least recently used. With room for 2 and items 5, 3 in the list,
    // adding 8 leaves 8, 5 and drops 3. The map entry goes first because its key is read from the
    // node.
    while (m_lru.size() > m_cacheSize) {
        m_cached.erase(m_lru.back().first);
        m_lru.pop_back();
    }
}

void cThumbnailQueue::Work() {
    for (;;) {
        size_t item = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_wanted.empty(); });
            if (m_stop) return;
            item = m_wanted.front();
            m_wanted.pop_front();
            // Cached since it was requested, for instance by another worker. This leaves before
            // m_busy is raised, so the count stays balanced.
            if (m_cached.count(item)) continue;
            // Another thread may be decoding the same texture: the second result is dropped by Put.
            ++m_busy;
        }
        // Runs without the lock, so Get and Request do not wait for file reads. m_items, m_path
        // and m_side are const and need no guarding.
        auto thumb = std::make_shared<tThumbnail>(Decode(m_path, m_items[item], m_side));
        bool stopped = false;
        {
            std::lock_guard lock(m_mutex);
            stopped = m_stop;
        }
        if (!stopped) {
            // A failed decode is stored too, so the same texture is not tried again until it is
            // evicted. ready is called with the mutex free and may call Get or Request.
            Put(item, std::move(thumb));
            if (m_ready) m_ready(item);
        }
        std::lock_guard lock(m_mutex);
        // Lowered only after ready has returned, so Idle also covers the callback.
        --m_busy;
    }
}

tThumbnail cThumbnailQueue::Decode(const std::string& path, const tGalleryItem& item, uint32_t side) {
    tThumbnail out;
    // Judged by the size from the list, before the file is opened or anything is allocated.
    const std::string refusal = PreviewSizeRefusal(item.position, item.width, item.height);
    if (!refusal.empty()) {
        out.failed = refusal;
        return out;
    }
    try {
        const std::unique_ptr<cFileSource> file = cFileSource::Open(path, eOpenMode::Read);
        if (!file) {
            out.failed = "the file cannot be opened";
            return out;
        }
        // The XPR's texture headers, then the pixels of this texture alone: a thumbnail of
        // each texture of an XPR of many reads that XPR's pixels once in all, not once each.
        cXprFile xpr;
        xpr.SetPixelsKept(false);
        xpr.Parse(*file, item.offset, item.size, false, true);
        // The list was made earlier and the file is read afresh here, so the position may no
        // longer exist.
        if (size_t(item.position) >= xpr.Textures().size()) {
            out.failed = "the texture is no longer in its xpr";
            return out;
        }
        cXprTexture texture = xpr.Textures()[size_t(item.position)];
        texture.SetPixels(xpr.ReadTextureBytes(size_t(item.position), texture.dataSize));
        cDdsDecoder decoder;
        const tReadResult loaded = decoder.Load(texture.BuildDdsImage());
        if (!loaded || !decoder.Decode() || decoder.Width() == 0 || decoder.Height() == 0) {
            out.failed = loaded.reason.empty() ? "cannot be decoded" : loaded.reason;
            return out;
        }
        // Every thumbnail pixel is the mean of the texels it covers, so a small picture of
        // a large texture shows its colours and its transparency as they are.
        const uint32_t w = decoder.Width(), h = decoder.Height();
        // Capped at 1, so a small texture is never enlarged. For a side of 128, 1024 x 256 gives a
        // scale of 0.125 and 128 x 32; 1024 x 4 would give a height of 0, which is raised to 1.
        const double scale = std::min(1.0, double(side) / double(std::max(w, h)));
        out.width = std::max<uint32_t>(1, uint32_t(w * scale));
        out.height = std::max<uint32_t>(1, uint32_t(h * scale));
        out.pixels.resize(size_t(out.width) * out.height);
        const std::span<const uint32_t> src = decoder.Pixels();
        for (uint32_t y = 0; y < out.height; ++y) {
            // Rows are split without gaps or overlap: 10 rows into 4 give 0-2, 2-5, 5-7 and 7-10,
            // ends exclusive. The product is taken in 64 bits so it cannot overflow, and the max
            // keeps at least one row, so n below is never 0.
            const uint32_t y0 = uint32_t(uint64_t(y) * h / out.height);
            const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * h / out.height));
            for (uint32_t x = 0; x < out.width; ++x) {
                const uint32_t x0 = uint32_t(uint64_t(x) * w / out.width);
                const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * w / out.width));
                uint64_t sum[4] = {0, 0, 0, 0};
                for (uint32_t sy = y0; sy < y1; ++sy)
                    for (uint32_t sx = x0; sx < x1; ++sx) {
                        const uint32_t p = src[size_t(sy) * w + sx];
                        // Each 8-bit channel is summed apart, since adding packed pixels would
                        // carry from one into the next. Values of 255 and 1 sum to 256 and give a
                        // mean of 128; fractions are dropped.
                        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                    }
                const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
                uint32_t p = 0;
                for (int c = 0; c < 4; ++c) p |= uint32_t(sum[c] / n) << (8 * c);
                out.pixels[size_t(y) * out.width + x] = p;
            }
        }
    } catch (const cQuillonError& e) {
        // Discards a size or pixels already set, because a width of 0 is what marks a failed
        // thumbnail.
        out = {};
        out.failed = e.what();
    } catch (const std::bad_alloc&) {
        out = {};
        out.failed = "out of memory";
    }
    return out;
}

}  // namespace quillon
