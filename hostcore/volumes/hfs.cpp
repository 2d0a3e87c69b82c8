// hfs.cpp - the Hierarchical File System (1985 on): folders, and two
// B-trees that say where everything is.  Read-only.
//
// The layout (Inside Macintosh: Files, chapter 2, "Data Organization on
// Volumes"; all fields big-endian):
//
//   sectors 0-1   boot blocks
//   sector 2      the master directory block, at byte 1024:
//                   0 signature 0x4244     2 created          6 modified
//                  18 allocation blocks (N) 20 allocation block size (a multiple of 512)
//                  28 first sector of allocation block 0      36 name (Pascal, <= 27)
//                 124 the signature of a volume embedded in this one (0x482B: HFS+)
//                 130 the extents overflow file's length  134 its first 3 extents
//                 146 the catalog file's length           150 its first 3 extents
//   an extent is (first allocation block, block count), 2 bytes each;
//   allocation block n starts at byte 512 * (first sector) + n * (block size).
//
// Both B-trees are files of 512-byte nodes.  A node begins with its link
// to the next node of its level (4), the previous (4), its kind (1: -1 leaf,
// 0 index, 1 header, 2 map), its height (1), its record count (2), 2 spare;
// its last bytes hold the records' offsets, the first record's in the last
// two bytes, and after the last record's the free space's.  Node 0 is the
// header; its record gives the depth (2), the root (4), the leaf records (4),
// the first leaf (4), the last leaf (4), the node size (2), the longest key
// (2), the nodes (4) and the free nodes (4).  The leaves are chained from
// the first by their forward links; an index record is a key, then the node
// number it points to, on an even byte.
//
//   catalog key      key length (1), spare (1), parent folder's ID (4),
//                    name (Pascal, <= 31); the record follows on an even byte
//   folder record    kind 1; its ID at 6
//   file record      kind 2; Finder info at 4 (type, creator, ...); file ID at 20;
//                    data fork's length at 26; created at 44, modified at 48;
//                    the data fork's first 3 extents at 74
//   (thread records, kinds 3 and 4, name a folder's or file's parent: not needed)
//   extents key      key length 7, fork (0 data, 0xFF resource), file ID (4),
//                    the fork's block at which this record's 3 extents start (2)
//
// The root folder is ID 2, its parent 1.  The extents overflow file (ID 3)
// and the catalog (ID 4) may themselves have more than 3 extents; the
// catalog's are looked up in the extents overflow file as a file's are.
//
// What damage looks like, and what is read then: a B-tree node outside its
// file, a leaf chain that comes back to a node or reaches one that is not a
// leaf (then the index is walked for the leaves the chain missed), record
// offsets out of order (the node is skipped), an extent past the volume's
// end or over blocks another fork holds (the fork is read up to it), a file
// whose folder is missing (it is listed under its name alone).
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "volume_internal.h"

namespace pntg {

using namespace volume_detail;

namespace {

constexpr uint16_t kHfsSignature = 0x4244;
constexpr uint64_t kNodeSize = 512;  // every HFS B-tree node
constexpr uint64_t kDescriptor = 14;
constexpr int8_t kIndexNode = 0, kHeaderNode = 1, kLeafNode = -1;
constexpr uint8_t kFolderRecord = 1, kFileRecord = 2;
constexpr uint8_t kDataFork = 0;
constexpr uint32_t kCatalogId = 4;
constexpr uint32_t kRootId = 2;
// Owners of allocation blocks, for BlockClaims: the two B-tree files, then
// each file by its place in the catalog.
constexpr uint32_t kExtentsOwner = 1, kCatalogOwner = 2, kFirstFileOwner = 3;
// More extent records than any real volume has (one per three fragments of
// a fork), kept so that a hostile extents file cannot fill memory.
constexpr size_t kMostOverflowRecords = 1u << 18;
// More folders than a 64 MiB volume of real files holds.
constexpr size_t kMostFolders = 1u << 17;
// The longest folder path given, in bytes: deeper than any real disk's
// folders, and it bounds what a hostile catalog's paths can take.
constexpr size_t kLongestPath = 1024;

using ExtentRecord = std::array<std::pair<uint16_t, uint16_t>, 3>;  // (first block, count)

ExtentRecord ReadExtentRecord(const uint8_t *p) {
  ExtentRecord r;
  for (int i = 0; i < 3; i++) r[i] = {Be16(p + 4 * i), Be16(p + 4 * i + 2)};
  return r;
}

uint64_t OverflowKey(uint32_t fileId, uint16_t start) { return static_cast<uint64_t>(fileId) << 16 | start; }

struct Geometry {
  Span bytes;
  uint32_t blocks = 0;
  uint64_t blockSize = 0;
  uint64_t firstByte = 0;
};

// Where the data fork of file id lies, from its first extent record and the
// data-fork records of the extents overflow file, checked block by block.
class ForkBuilder {
 public:
  ForkBuilder(const Geometry &g, const std::map<uint64_t, ExtentRecord> &overflow, BlockClaims *claims)
      : g_(g), overflow_(overflow), claims_(claims) {}

  // Fills *extents with the fork's bytes up to length, and returns how many
  // bytes they hold (less than length when a fault stopped it: *why says
  // which).
  uint64_t Build(uint32_t fileId, const ExtentRecord &first, uint64_t length, uint32_t owner,
                 std::vector<Extent> *extents, std::string *why) {
    uint64_t needed = length / g_.blockSize + (length % g_.blockSize != 0);
    uint64_t have = 0;
    bool ok = Take(first, needed, owner, &have, extents, why);
    while (ok && have < needed) {
      if (have > 0xFFFF) break;
      auto it = overflow_.find(OverflowKey(fileId, static_cast<uint16_t>(have)));
      if (it == overflow_.end()) {
        *why = "its extents end before its length";
        break;
      }
      uint64_t before = have;
      ok = Take(it->second, needed, owner, &have, extents, why);
      if (ok && have == before) {
        *why = "an extents overflow record of it is empty";
        break;
      }
    }
    uint64_t bytes = have * g_.blockSize;
    if (bytes >= length) return length;
    if (why->empty()) *why = "its extents end before its length";
    return bytes;
  }

 private:
  bool Take(const ExtentRecord &r, uint64_t needed, uint32_t owner, uint64_t *have, std::vector<Extent> *extents,
            std::string *why) {
    for (const auto &e : r) {
      if (*have >= needed || e.second == 0) return true;
      uint64_t start = e.first, count = e.second;
      if (start + count > g_.blocks) {
        *why = "an extent of it runs past the end of the volume";
        return false;
      }
      uint32_t holder = claims_->Claim(static_cast<uint32_t>(start), static_cast<uint32_t>(count), owner);
      if (holder != 0) {
        *why = holder == owner ? "its extents overlap each other" : "its extents overlap another fork's";
        return false;
      }
      uint64_t offset = g_.firstByte + start * g_.blockSize;
      // A fork's last extent may hold blocks past its length: only those
      // needed must lie inside the image.
      uint64_t use = needed - *have < count ? needed - *have : count;
      if (!g_.bytes.Has(offset, use * g_.blockSize)) {
        *why = "an extent of it runs past the end of the image";
        return false;
      }
      AppendExtent(extents, offset, use * g_.blockSize);
      *have += use;
    }
    return true;
  }

  const Geometry &g_;
  const std::map<uint64_t, ExtentRecord> &overflow_;
  BlockClaims *claims_;
};

// One B-tree file, as the extents that hold it.  A node is found by a binary
// search over where each extent begins in the file, so that a tree spread
// over one extent a node costs no more to walk than a whole one.
class BTree {
 public:
  BTree(Span bytes, std::vector<Extent> extents, uint64_t length)
      : bytes_(bytes), extents_(std::move(extents)), nodes_(length / kNodeSize) {
    starts_.reserve(extents_.size());
    uint64_t at = 0;
    for (const Extent &e : extents_) {
      starts_.push_back(at);
      at += e.length;
    }
  }
  uint64_t nodes() const { return nodes_; }

  // Node n's bytes, or null when it lies outside the file.
  const uint8_t *Node(uint64_t n) const {
    if (n >= nodes_ || extents_.empty()) return nullptr;
    uint64_t at = n * kNodeSize;
    // The last extent that begins at or before the node.
    size_t k = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    const Extent &e = extents_[k];
    at -= starts_[k];
    if (at >= e.length) return nullptr;
    return e.length - at >= kNodeSize ? bytes_.At(e.offset + at, kNodeSize) : nullptr;
  }

 private:
  Span bytes_;
  std::vector<Extent> extents_;
  std::vector<uint64_t> starts_;  // where extent k begins in the file
  uint64_t nodes_;
};

int8_t Kind(const uint8_t *node) { return static_cast<int8_t>(node[8]); }

// Calls each(record, length) for every record of node; false (and none
// called) when its offsets are out of order or out of the node.
template <typename Each>
bool EachRecord(const uint8_t *node, Each each) {
  uint64_t count = Be16(node + 10);
  if (kDescriptor + 2 * (count + 1) > kNodeSize) return false;
  uint64_t table = kNodeSize - 2 * (count + 1);  // where the offsets begin
  uint64_t previous = kDescriptor;
  for (uint64_t i = 0; i <= count; i++) {
    uint64_t at = Be16(node + kNodeSize - 2 * (i + 1));
    if (at < previous || at > table || (i > 0 && at == previous)) return false;
    previous = at;
  }
  for (uint64_t i = 0; i < count; i++) {
    uint64_t at = Be16(node + kNodeSize - 2 * (i + 1)), end = Be16(node + kNodeSize - 2 * (i + 2));
    each(node + at, static_cast<size_t>(end - at));
  }
  return true;
}

// Calls each(record, length) for every leaf record of tree: along the leaf
// chain, and when that breaks (or holds fewer records than the header
// counts), from the index for the leaves it missed.
template <typename Each>
void WalkLeaves(const BTree &tree, const std::string &what, DamageNote *damage, Each each) {
  const uint8_t *head = tree.Node(0);
  if (head == nullptr || Kind(head) != kHeaderNode) {
    damage->Add("the " + what + " has no B-tree header");
    return;
  }
  const uint8_t *h = head + kDescriptor;
  uint32_t root = Be32(h + 2), leafRecords = Be32(h + 6), firstLeaf = Be32(h + 10);
  if (Be16(h + 18) != kNodeSize) {
    damage->Add("the " + what + " has nodes of " + std::to_string(Be16(h + 18)) + " bytes, not 512");
    return;
  }
  std::vector<bool> seen(tree.nodes());
  bool badRecords = false;
  uint64_t records = 0;
  auto leaf = [&](uint64_t n, const uint8_t *node) {
    seen[n] = true;
    if (EachRecord(node, each))
      records += Be16(node + 10);
    else
      badRecords = true;
  };
  bool broken = false;
  for (uint64_t n = firstLeaf; n != 0;) {  // node 0 is the header: no leaf links to it
    const uint8_t *node = tree.Node(n);
    std::string at = " at node " + std::to_string(n);
    if (node == nullptr)
      damage->Add("the " + what + "'s leaf chain points outside the B-tree" + at);
    else if (seen[n])
      damage->Add("the " + what + "'s leaf chain comes back to a node it passed" + at);
    else if (Kind(node) != kLeafNode)
      damage->Add("the " + what + "'s leaf chain reaches a node that is not a leaf" + at);
    else {
      leaf(n, node);
      n = Be32(node);
      continue;
    }
    broken = true;
    break;
  }
  if (!broken && !badRecords && records < leafRecords) {
    damage->Add("the " + what + "'s leaf chain holds " + std::to_string(records) + " of the " +
                std::to_string(leafRecords) + " records its header counts");
    broken = true;
  }
  if (broken) {
    std::vector<bool> indexed(tree.nodes());
    std::vector<uint64_t> stack{root};
    while (!stack.empty()) {
      uint64_t n = stack.back();
      stack.pop_back();
      const uint8_t *node = tree.Node(n);
      if (node == nullptr || indexed[n]) continue;
      indexed[n] = true;
      if (Kind(node) == kLeafNode && !seen[n]) leaf(n, node);
      if (Kind(node) != kIndexNode) continue;
      EachRecord(node, [&](const uint8_t *r, size_t size) {
        size_t at = (1 + static_cast<size_t>(r[0]) + 1) & ~size_t{1};
        if (at + 4 <= size) {
          uint64_t child = Be32(r + at);
          if (child < tree.nodes() && !indexed[child]) stack.push_back(child);
        }
      });
    }
  }
  if (badRecords) damage->Add("a node of the " + what + " has its record offsets out of order");
}

struct Folder {
  uint32_t parent = 0;
  std::string name;
};

struct CatalogFile {
  uint32_t parent = 0, id = 0;
  uint64_t length = 0;
  ExtentRecord first{};
  MacFacts facts;
};

// The path of folder id below the root ("" for the root), built up from
// the folders' parents; false when a folder on the way up is missing, or
// the path grows past kLongestPath (as a way up that comes back on itself
// does).
bool FolderPath(uint32_t id, const std::unordered_map<uint32_t, Folder> &folders, std::string *out) {
  std::vector<const std::string *> up;
  size_t length = 0;
  for (uint32_t at = id; at != kRootId;) {
    auto f = folders.find(at);
    if (f == folders.end()) return false;
    length += f->second.name.size() + 1;
    if (length > kLongestPath) return false;
    up.push_back(&f->second.name);
    at = f->second.parent;
  }
  out->clear();
  for (size_t i = up.size(); i-- > 0;) {
    out->append(*up[i]);
    if (i > 0) out->push_back('/');
  }
  return true;
}

}  // namespace

bool ReadHfs(Span bytes, Volume *out) {
  const uint8_t *mdb = bytes.At(kMdbOffset, 162);
  if (mdb == nullptr || Be16(mdb) != kHfsSignature) return false;
  *out = Volume{};
  out->kind = "HFS";
  out->bytes = bytes;
  out->name = MacRomanToUtf8(mdb + 37, mdb[36] < 27 ? mdb[36] : 27);
  SetMacDates(Be32(mdb + 2), Be32(mdb + 6), &out->created, &out->modified, &out->hasDates);

  Geometry g;
  g.bytes = bytes;
  g.blocks = Be16(mdb + 18);
  g.blockSize = Be32(mdb + 20);
  g.firstByte = static_cast<uint64_t>(Be16(mdb + 28)) * kSector;
  if (g.blockSize == 0 || g.blockSize % kSector != 0) {
    out->damage =
        "the HFS volume's allocation block size (" + std::to_string(g.blockSize) + ") is not a size it can have";
    return true;
  }
  DamageNote damage;
  if (!bytes.Has(g.firstByte, g.blocks * g.blockSize)) damage.Add("the HFS volume runs past the end of the image");

  BlockClaims claims(g.blocks);
  std::map<uint64_t, ExtentRecord> overflow;  // the data forks' extent records, by file ID and first block
  std::string why;
  {
    std::map<uint64_t, ExtentRecord> none;
    ForkBuilder own(g, none, &claims);
    std::vector<Extent> extents;
    uint64_t length = own.Build(3, ReadExtentRecord(mdb + 134), Be32(mdb + 130), kExtentsOwner, &extents, &why);
    if (!why.empty()) damage.Add("the extents overflow file: " + why);
    BTree tree(bytes, std::move(extents), length);
    bool full = false;
    WalkLeaves(tree, "extents overflow file", &damage, [&](const uint8_t *r, size_t size) {
      if (size < 8 + 12 || r[0] < 7 || r[1] != kDataFork) return;
      if (overflow.size() >= kMostOverflowRecords) {
        full = true;
        return;
      }
      overflow.emplace(OverflowKey(Be32(r + 2), Be16(r + 6)), ReadExtentRecord(r + 8));
    });
    if (full) damage.Add("the extents overflow file holds more records than any volume needs; the rest are not read");
  }

  ForkBuilder forks(g, overflow, &claims);
  std::vector<Extent> catalogExtents;
  why.clear();
  uint64_t catalogLength =
      forks.Build(kCatalogId, ReadExtentRecord(mdb + 150), Be32(mdb + 146), kCatalogOwner, &catalogExtents, &why);
  if (!why.empty()) damage.Add("the catalog file: " + why);
  BTree catalog(bytes, std::move(catalogExtents), catalogLength);

  std::unordered_map<uint32_t, Folder> folders;
  std::vector<CatalogFile> files;
  bool badKey = false;
  WalkLeaves(catalog, "catalog", &damage, [&](const uint8_t *r, size_t size) {
    size_t keyLength = r[0];
    if (keyLength == 0) return;  // a record left by a deletion
    if (keyLength < 6 || size < 1 + keyLength || r[6] > 31 || 7u + r[6] > 1 + keyLength) {
      badKey = true;
      return;
    }
    size_t at = (1 + keyLength + 1) & ~size_t{1};
    const uint8_t *d = r + at;
    if (at + 2 > size) return;
    if (d[0] == kFolderRecord && at + 70 <= size) {
      if (folders.size() >= kMostFolders) {
        out->capped = true;
        return;
      }
      folders[Be32(d + 6)] = Folder{Be32(r + 2), PathPart(r + 7, r[6])};
    } else if (d[0] == kFileRecord && at + 102 <= size) {
      uint64_t length = Be32(d + 26);
      if (files.size() >= PNTG_MAX_MEMBERS) {
        out->capped = true;
        return;
      }
      CatalogFile f;
      f.parent = Be32(r + 2);
      f.id = Be32(d + 20);
      f.length = length;
      f.first = ReadExtentRecord(d + 74);
      f.facts.name = PathPart(r + 7, r[6]);
      std::memcpy(f.facts.type, d + 4, 4);
      std::memcpy(f.facts.creator, d + 8, 4);
      f.facts.hasType = true;
      SetMacDates(Be32(d + 44), Be32(d + 48), &f.facts.created, &f.facts.modified, &f.facts.hasDates);
      f.facts.localTime = true;
      files.push_back(std::move(f));
    }
  });
  if (badKey) damage.Add("a catalog record has a damaged key");

  bool orphans = false;
  uint32_t owner = kFirstFileOwner;
  for (CatalogFile &f : files) {
    VolumeFile file;
    std::string folder;
    if (!FolderPath(f.parent, folders, &folder)) orphans = true;
    file.path = folder.empty() ? f.facts.name : folder + "/" + f.facts.name;
    why.clear();
    if (f.length == 0)
      out->emptyFiles++;
    else
      file.dataLength = forks.Build(f.id, f.first, f.length, owner++, &file.extents, &why);
    if (!why.empty()) damage.Add("\"" + file.path + "\": " + why);
    file.facts = std::move(f.facts);
    ListFile(out, std::move(file));
  }
  if (orphans)
    damage.Add("the catalog lists files in folders it does not hold (or nested past " + std::to_string(kLongestPath) +
               " bytes of path); they are listed under their names alone");
  out->damage = damage.Line();
  return true;
}

}  // namespace pntg
