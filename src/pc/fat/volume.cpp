// Unfinished: every call fails until the FAT code lands (next commit).
#include "pc/fat/volume.h"

namespace pc::fat {

struct Volume::Impl {};

const char* fat_type_name(FatType type) {
  return type == FatType::kFat12 ? "FAT12" : type == FatType::kFat16 ? "FAT16" : "FAT32";
}
const char* status_text(Status) { return "not implemented"; }
std::string DirEntry::display_name() const { return {}; }
Stamp host_clock() { return {}; }
bool to_name11(std::string_view, std::array<uint8_t, 11>&) { return false; }

std::unique_ptr<Volume> Volume::open(std::shared_ptr<disk::BlockDevice>, std::string& error) {
  error = "FAT volumes not implemented yet";
  return nullptr;
}
Volume::~Volume() = default;
uint32_t Volume::serial() const { return 0; }
std::string Volume::label() { return {}; }
Status Volume::read_sectors(uint32_t, uint32_t, std::span<uint8_t>) { return Status::kReadFault; }
Status Volume::next_entry(DirId, uint32_t&, DirEntry&) { return Status::kEnd; }
Status Volume::lookup(std::string_view, Found&) { return Status::kPathNotFound; }
Status Volume::find_in(DirId, std::string_view, Found&) { return Status::kNotFound; }
Status Volume::open_file(const Found&, File&) { return Status::kNotFound; }
Status Volume::read(File&, uint32_t, std::span<uint8_t>, uint32_t&) { return Status::kReadFault; }
Status Volume::write(File&, uint32_t, std::span<const uint8_t>, uint32_t&) { return Status::kWriteFault; }
Status Volume::truncate(File&, uint32_t) { return Status::kWriteFault; }
Status Volume::set_file_time(File&, Stamp) { return Status::kWriteFault; }
Status Volume::create_file(std::string_view, uint8_t, Found&) { return Status::kWriteFault; }
Status Volume::make_directory(std::string_view) { return Status::kWriteFault; }
Status Volume::remove_file(std::string_view) { return Status::kWriteFault; }
Status Volume::remove_directory(std::string_view) { return Status::kWriteFault; }
Status Volume::rename(std::string_view, std::string_view) { return Status::kWriteFault; }
Status Volume::set_attributes(std::string_view, uint8_t) { return Status::kWriteFault; }
Status Volume::set_time(std::string_view, Stamp) { return Status::kWriteFault; }
Status Volume::free_clusters(uint32_t&) { return Status::kReadFault; }
Status Volume::fat_entry(uint32_t, uint32_t&) { return Status::kReadFault; }
bool Volume::is_end_of_chain(uint32_t) const { return true; }

}  // namespace pc::fat
