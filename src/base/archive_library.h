// libarchive, opened with the first archive read or written: the library and what it brings
// (nettle, ACL, the compressors it supports) stay out of a program that has not unpacked one.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "base/result.h"

namespace talvex {

// The functions of the library this program calls, named as in libarchive without "archive_".
struct ArchiveLibrary {
  decltype(&archive_error_string) error_string;
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_format_zip) read_support_format_zip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&archive_read_open_filename) read_open_filename;
  decltype(&archive_read_open_memory) read_open_memory;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_read_data_block) read_data_block;
  decltype(&archive_write_disk_new) write_disk_new;
  decltype(&archive_write_disk_set_options) write_disk_set_options;
  decltype(&archive_write_free) write_free;
  decltype(&archive_write_header) write_header;
  decltype(&archive_write_data_block) write_data_block;
  decltype(&archive_write_finish_entry) write_finish_entry;
  decltype(&archive_write_close) write_close;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_size) entry_size;
  decltype(&archive_entry_set_pathname) entry_set_pathname;
  decltype(&archive_entry_set_hardlink) entry_set_hardlink;

  // The archive's last error, or "unknown archive error" where libarchive has none to give.
  std::string ErrorText(archive* a) const;
};

// The library, opened once for the process, or why it could not be. Any thread.
const Result<const ArchiveLibrary*>& LoadArchiveLibrary();

}  // namespace talvex
