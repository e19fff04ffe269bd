// Common base of every object read out of a file or out of another object.
// It records where the object's bytes came from; it owns nothing and does no I/O.
#pragma once
#include <cstdint>

namespace quillon {

// Type identifiers answered by GetTypeId().
inline constexpr uint32_t kTypeXprFile = 0xf0000001u;
inline constexpr uint32_t kTypeXprMaterial = 0xf0000001u;  // same value as the container
inline constexpr uint32_t kTypeAfsFile = 0xf0000002u;
inline constexpr uint32_t kTypeXprMesh = 0xf0000005u;
inline constexpr uint32_t kTypeCatFile = 0xf0000006u;
inline constexpr uint32_t kTypeXprTexture = 0x40001u;
inline constexpr uint32_t kTypeXprVertexBuffer = 0x800001u;
inline constexpr uint32_t kTypeXprUserData = 0x80000000u;

class cFileObject {
public:
    cFileObject() = default;
    cFileObject(const cFileObject&) = default;  // shares the buffer, copies the three fields
    cFileObject& operator=(const cFileObject&) = default;
    virtual ~cFileObject() = default;

    virtual uint32_t GetTypeId() const = 0;

    // Stores where the object's bytes are. Derived classes may read a header first.
    virtual bool SetSource(const uint8_t* source, uint32_t offset, uint32_t size) {
        m_source = source;
        m_offset = offset;
        m_size = size;
        return true;
    }

    const uint8_t* GetSource() const { return m_source; }
    uint32_t GetOffset() const { return m_offset; }
    uint32_t GetSize() const { return m_size; }

protected:
    const uint8_t* m_source = nullptr;  // not owned
    uint32_t m_offset = 0;
    uint32_t m_size = 0;
};

}  // namespace quillon
