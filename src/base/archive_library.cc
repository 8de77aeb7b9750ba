/*
 * Fills one table of function pointers from the shared library, so that callers reach libarchive
 * through the table and not through link-time symbols. LoadOnce gets the library's name and a
 * lambda that binds the members one after another; the first name that fails to bind ends it with
 * that error. ErrorText goes through the same table, so it needs one that has been filled.
 */
#include "base/archive_library.h"

#include "base/shared_library.h"

namespace talvex {

std::string ArchiveLibrary::ErrorText(archive* a) const {
  // libarchive returns null when the archive has no error recorded, and a std::string must not be
  // built from null.
  const char* text = error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

const Result<const ArchiveLibrary*>& LoadArchiveLibrary() {
  return LoadOnce<ArchiveLibrary>(
      "libarchive.so.13", [](const SharedLibrary& library, ArchiveLibrary& la) -> Result<void> {
        // The compiler checks a member's type against the libarchive headers but not the name in
        // the string, so the two must be kept in step by hand. A member added to the struct needs
        // its own line here.
        RETURN_IF_ERROR(library.Bind(la.error_string, "archive_error_string"));
        RETURN_IF_ERROR(library.Bind(la.read_new, "archive_read_new"));
        RETURN_IF_ERROR(library.Bind(la.read_free, "archive_read_free"));
        RETURN_IF_ERROR(
            library.Bind(la.read_support_format_zip, "archive_read_support_format_zip"));
        RETURN_IF_ERROR(
            library.Bind(la.read_support_format_tar, "archive_read_support_format_tar"));
        RETURN_IF_ERROR(
            library.Bind(la.read_support_filter_gzip, "archive_read_support_filter_gzip"));
        RETURN_IF_ERROR(library.Bind(la.read_open_filename, "archive_read_open_filename"));
        RETURN_IF_ERROR(library.Bind(la.read_open_memory, "archive_read_open_memory"));
        RETURN_IF_ERROR(library.Bind(la.read_next_header, "archive_read_next_header"));
        RETURN_IF_ERROR(library.Bind(la.read_data, "archive_read_data"));
        RETURN_IF_ERROR(library.Bind(la.read_data_block, "archive_read_data_block"));
        RETURN_IF_ERROR(library.Bind(la.write_disk_new, "archive_write_disk_new"));
        RETURN_IF_ERROR(library.Bind(la.write_disk_set_options, "archive_write_disk_set_options"));
        RETURN_IF_ERROR(library.Bind(la.write_free, "archive_write_free"));
        RETURN_IF_ERROR(library.Bind(la.write_header, "archive_write_header"));
        RETURN_IF_ERROR(library.Bind(la.write_data_block, "archive_write_data_block"));
        RETURN_IF_ERROR(library.Bind(la.write_finish_entry, "archive_write_finish_entry"));
        RETURN_IF_ERROR(library.Bind(la.write_close, "archive_write_close"));
        RETURN_IF_ERROR(library.Bind(la.entry_pathname, "archive_entry_pathname"));
        RETURN_IF_ERROR(library.Bind(la.entry_filetype, "archive_entry_filetype"));
        RETURN_IF_ERROR(library.Bind(la.entry_hardlink, "archive_entry_hardlink"));
        RETURN_IF_ERROR(library.Bind(la.entry_size, "archive_entry_size"));
        RETURN_IF_ERROR(library.Bind(la.entry_set_pathname, "archive_entry_set_pathname"));
        RETURN_IF_ERROR(library.Bind(la.entry_set_hardlink, "archive_entry_set_hardlink"));
        // Reached only when every bind above succeeded, so a successful load means a complete
        // table.
        return Ok();
      });
}

}  // namespace talvex
