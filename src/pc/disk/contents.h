// What a host file or block device holds, named for a person when it does
// not mount: util-linux's libblkid recognises the file system, libfdisk reads
// the partition table and gives each partition its type name.
//
//   std::string what = pc::disk::describe_contents("exfat.img");
//   // "an exFAT volume (not supported)", "an ext4 volume (not supported)",
//   // "a GPT disk with partitions: 1 EFI System (FAT32), 2 Linux filesystem",
//   // "" when nothing there is recognised.
#pragma once

#include <cstdint>
#include <string>

namespace pc::disk {

std::string describe_contents(const std::string& path);

// The file system libblkid finds in `size` bytes from `offset` of the file or
// device: "FAT32", "exFAT", "ext4", ...; "" when it finds none.
std::string file_system_at(const std::string& path, uint64_t offset, uint64_t size);

}  // namespace pc::disk
