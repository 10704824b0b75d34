# Build-time settings shared by the window and jorvip-cli. Texts are UTF-8 here;
# the program converts them to GBK where the core needs them.
set(JORVIP_SITE_NAME "ip.example.org" CACHE STRING "Site name shown in the captions")
set(JORVIP_CREDIT_TEXT "Jorv网络 出品" CACHE STRING "Caption of the main window's site label")
set(JORVIP_SITE_URL "http://ip.example.org/" CACHE STRING "Home page")
set(JORVIP_REPORT_URL "http://ip.example.org/ip" CACHE STRING "Page for reporting wrong or new addresses")
set(JORVIP_UPDATE_DESCRIPTOR_URL "http://ip.example.org/ip/copywrite.rar" CACHE STRING "Address of the update descriptor")
set(JORVIP_UPDATE_PART_URL_FORMAT "http://ip.example.org/ip/ovelt.r%02d" CACHE STRING "Address format of the update parts (one %02d)")
set(JORVIP_DOWNLOAD_PAGE_URL "http://ip.example.org/ip/download" CACHE STRING "Manual download page")
set(JORVIP_DESCRAMBLE_MULTIPLIER "0x000343FD" CACHE STRING "Multiplier of the update descrambler")
set(JORVIP_DESCRAMBLE_INCREMENT "0x00269EC3" CACHE STRING "Increment of the update descrambler")
set(JORVIP_HTTP_CONNECT_TIMEOUT "15" CACHE STRING "Seconds to wait for an HTTP connection")
set(JORVIP_HTTP_STALL_TIMEOUT "30" CACHE STRING "Seconds an HTTP transfer may make no progress")
