# Writes OUTPUT, a C++ source that holds the page's files (FILES, in
# SOURCE_DIR) as byte arrays, with their paths, types and entity tags.
# index.html is served as "/", every other file under its own name.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DFILES="a;b" -P embed.cmake
set(arrays "")
set(entries "")
set(n 0)
foreach(name IN LISTS FILES)
  set(path "${SOURCE_DIR}/${name}")
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of a readable length.
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  file(SHA256 "${path}" digest)
  string(SUBSTRING "${digest}" 0 32 tag)
  if(name STREQUAL "index.html")
    set(url "/")
  else()
    set(url "/${name}")
  endif()
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "embed.cmake: no type known for ${name}")
  endif()
  string(APPEND arrays "const unsigned char kFile${n}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"${url}\", \"${type}\", {reinterpret_cast<const char*>(kFile${n}), sizeof kFile${n}}, \"\\\"${tag}\\\"\"},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Made by service/web/embed.cmake from the files of service/web/; not to be edited.
#include \"service/web_page.h\"

namespace jorvip::service {
namespace {
${arrays}}  // namespace

const WebFile kWebFiles[] = {
${entries}};
const std::size_t kWebFileCount = ${n};

}  // namespace jorvip::service
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
