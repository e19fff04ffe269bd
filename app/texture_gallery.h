// The texture gallery without a toolkit: which textures the open file holds (every texture
// of every XPR object of an archive, or of the loose XPR file), what is shown under each
// (name, format, size), the filter by name and format, and the queue that decodes their
// thumbnails on worker threads.
//
// The list is read from the XPR headers only (no pixels). The thumbnails are decoded by
// threads that read the file through handles of their own, so the document's stream is
// never shared with them; the textures asked for last (the ones on the screen) are decoded
// first, and decoded thumbnails are kept in a cache of bounded size.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillon {

class cDocument;

// One texture of the open file.
struct tGalleryItem {
    int object = -1;        // archive object index; -1 for the loose XPR file
    int position = 0;       // the texture's position in its XPR
    std::string xprName;    // the XPR's directory name, or the loose file's name
    std::string name;       // shown under the thumbnail: the XPR's stem and the position
    std::string format;     // "DXT1", "A8R8G8B8", ...
    uint32_t width = 0, height = 0;
    // The XPR's bytes in the file (0 and 0: the whole loose file).
    uint32_t offset = 0, size = 0;
};

// The gallery's list of textures and its filter.
class cTextureGallery {
public:
    // Lists the textures of the open document; an XPR that cannot be read gives the textures
    // read before its failure and is counted in Unreadable(). A document that is neither an
    // archive nor an XPR file gives none.
    void Build(cDocument& doc);
    void Clear();

    const std::vector<tGalleryItem>& Items() const { return m_items; }
    int Unreadable() const { return m_unreadable; }
    // The formats of the listed textures, each once, in name order.
    std::vector<std::string> Formats() const;

    // The filter: textures whose name or XPR name holds text (letter case ignored) and,
    // when format is not empty, of that format. Shown() lists the indexes into Items() that
    // pass it, in list order.
    void SetFilter(const std::string& text, const std::string& format);
    const std::vector<size_t>& Shown() const { return m_shown; }

    // The item of texture position of object (-1: the loose file), or -1 when none.
    int Find(int object, int position) const;

private:
    std::vector<tGalleryItem> m_items;
    std::vector<size_t> m_shown;
    int m_unreadable = 0;
    std::string m_text, m_format;
};

// A decoded thumbnail: at most side x side pixels, 0xAARRGGBB, the texture's aspect kept.
// Empty (width 0) when the texture cannot be decoded; failed then says why.
struct tThumbnail {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string failed;
};

// The decode queue. Request() names the textures wanted, most wanted first; the threads take
// them in that order, skip those in the cache and call ready(item) (on a worker thread)
// once a thumbnail is in the cache. A later Request() replaces the order, so textures
// scrolled away from are not decoded before those that came on the screen.
class cThumbnailQueue {
public:
    // items: the gallery's list, copied; path: the open file, read through handles of the
    // threads' own. side: the thumbnails' largest side; cacheSize: how many are kept.
    cThumbnailQueue(std::vector<tGalleryItem> items, std::string path, uint32_t side, size_t cacheSize,
                    unsigned threads, std::function<void(size_t item)> ready);
    ~cThumbnailQueue();
    cThumbnailQueue(const cThumbnailQueue&) = delete;
    cThumbnailQueue& operator=(const cThumbnailQueue&) = delete;

    void Request(const std::vector<size_t>& items);
    // The thumbnail when it is in the cache, else nullptr. Never waits for a decode.
    std::shared_ptr<const tThumbnail> Get(size_t item);
    // Whether no request is left to decode (tests and the benchmark wait for it).
    bool Idle();
    // Stops the threads; a decode under way is finished and its thumbnail dropped.
    void Stop();

    // Decodes one texture's thumbnail from the XPR at its place in the file (used by the
    // threads; standing alone so that it can be tested and measured).
    static tThumbnail Decode(const std::string& path, const tGalleryItem& item, uint32_t side);

private:
    void Work();
    void Put(size_t item, std::shared_ptr<const tThumbnail> thumb);

    const std::vector<tGalleryItem> m_items;
    const std::string m_path;
    const uint32_t m_side;
    const size_t m_cacheSize;
    const std::function<void(size_t)> m_ready;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<size_t> m_wanted;
    unsigned m_busy = 0;  // decodes under way
    bool m_stop = false;
    // The cache, newest first.
    std::list<std::pair<size_t, std::shared_ptr<const tThumbnail>>> m_lru;
    std::unordered_map<size_t, decltype(m_lru)::iterator> m_cached;
    std::vector<std::thread> m_threads;
};

}  // namespace quillon
