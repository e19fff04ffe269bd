// cFileStamp: how a file stood on the disk when it was opened, or when this program last
// wrote into it: which file it is (device and inode), its size, its modification time, and a
// hash of its first bytes (for an archive the header and the table, where every object's
// offset is read from).
//
// The document keeps one for its file. Before a command writes into the file in place it
// compares the file on the disk with the stamp: a file that another program changed or
// replaced since is not written over with offsets read from its old bytes. After its own
// writes the document takes the stamp again, so its next command is not refused.
#pragma once
#include <cstdint>
#include <string>

namespace quillon {

// What identifies a file on the disk, and how it stood at one moment.
struct tFileIdentity {
    bool known = false;  // false: the file could not be found
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
};
tFileIdentity IdentityOf(const std::string& path);

class cFileStamp {
public:
    enum class eCheck {
        Same,        // the file is the one stamped, as it was then
        Changed,     // replaced, gone, another size or time, or other first bytes
        Unreadable,  // its first bytes cannot be read (or no stamp could be taken)
    };

    // Stamps the file at path as it is now, hashing its first headBytes bytes (all of it
    // when it is shorter; 0 hashes nothing). False when the file cannot be found or those
    // bytes cannot be read: the stamp is then unknown, and Check says Unreadable.
    bool Take(const std::string& path, uint64_t headBytes);
    // Stamps the same file again, with the same number of first bytes.
    bool Retake() { return Take(m_path, m_headBytes); }
    void Clear() { *this = cFileStamp(); }

    // Compares the file on the disk with the stamp.
    eCheck Check() const;

    bool Known() const { return m_known; }
    const std::string& Path() const { return m_path; }
    const tFileIdentity& Identity() const { return m_identity; }

private:
    // The hash of the first headBytes bytes of path (fewer when shorter); false when unread.
    static bool HashHead(const std::string& path, uint64_t headBytes, uint64_t size, std::string& hex);

    std::string m_path;
    uint64_t m_headBytes = 0;
    tFileIdentity m_identity;
    std::string m_headHash;
    bool m_known = false;
};

}  // namespace quillon
