# The npm assets of the design system: checked against their pinned SHA-256, unpacked into the build
# folder, and the faces and licences placed in the app's resource bundle. Sets
# LUMO_ICON_FOLDER (the icon set's outline SVGs) for the glyph converter.

set(LUMO_ASSET_CACHE "$ENV{TANDRIL_ASSET_CACHE}")
if(NOT LUMO_ASSET_CACHE)
  set(LUMO_ASSET_CACHE "$ENV{HOME}/.cache/tandril-assets")
endif()
set(LUMO_ASSET_DIR "${CMAKE_BINARY_DIR}/lumo-assets")
set(LUMO_BUNDLE_DIR "${TANDRIL_RESOURCES_DIR}/LumoUI_LumoUI.bundle" CACHE INTERNAL "")

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/pins.txt" lumo_pins REGEX "^[^#].*")
set(lumo_fetched FALSE)
foreach(pin IN LISTS lumo_pins)
  string(REGEX REPLACE " +" ";" fields "${pin}")
  list(GET fields 0 pin_name)
  list(GET fields 2 pin_tarball)
  list(GET fields 3 pin_sha)
  set(tarball "${LUMO_ASSET_CACHE}/${pin_tarball}")
  if(NOT EXISTS "${tarball}" AND NOT lumo_fetched)
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-assets" RESULT_VARIABLE fetch_result)
    set(lumo_fetched TRUE)
  endif()
  if(NOT EXISTS "${tarball}")
    message(FATAL_ERROR "lumo-kit: ${pin_tarball} is not in ${LUMO_ASSET_CACHE}; run scripts/fetch-assets")
  endif()
  file(SHA256 "${tarball}" actual_sha)
  if(NOT actual_sha STREQUAL pin_sha)
    message(FATAL_ERROR "lumo-kit: ${tarball} has SHA-256 ${actual_sha}, pinned ${pin_sha}; "
                        "delete it and run scripts/fetch-assets")
  endif()
  string(REGEX REPLACE "[@/]" "_" folder "${pin_name}")
  set(out "${LUMO_ASSET_DIR}/${folder}")
  set(stamp "${out}/.sha256")
  set(have "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
  endif()
  if(NOT have STREQUAL pin_sha)
    file(REMOVE_RECURSE "${out}")
    file(MAKE_DIRECTORY "${out}")
    if(pin_name STREQUAL "@tabler/icons")
      file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${out}"
           PATTERNS "package/icons/outline/*" "package/LICENSE")
    else()
      file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${out}"
           PATTERNS "package/*/Figtree_*.ttf" "package/LICENSE" "package/LICENSE_FONT")
    endif()
    file(WRITE "${stamp}" "${pin_sha}")
  endif()
  set(lumo_asset_${folder} "${out}/package")
endforeach()

set(LUMO_ICON_FOLDER "${lumo_asset__tabler_icons}/icons/outline")
set(figtree "${lumo_asset__expo-google-fonts_figtree}")

# Static faces named by PostScript name, with the font licence beside them.
file(MAKE_DIRECTORY "${LUMO_BUNDLE_DIR}/fonts" "${LUMO_BUNDLE_DIR}/glyphs")
foreach(face IN ITEMS "300Light:Light" "400Regular:Regular" "500Medium:Medium" "600SemiBold:SemiBold"
                      "700Bold:Bold" "800ExtraBold:ExtraBold" "900Black:Black")
  string(REPLACE ":" ";" parts "${face}")
  list(GET parts 0 source)
  list(GET parts 1 style)
  configure_file("${figtree}/${source}/Figtree_${source}.ttf" "${LUMO_BUNDLE_DIR}/fonts/Figtree-${style}.ttf" COPYONLY)
endforeach()
configure_file("${figtree}/LICENSE_FONT" "${LUMO_BUNDLE_DIR}/fonts/OFL.txt" COPYONLY)
configure_file("${figtree}/LICENSE" "${LUMO_BUNDLE_DIR}/fonts/PACKAGE-LICENSE.txt" COPYONLY)
configure_file("${lumo_asset__tabler_icons}/LICENSE" "${LUMO_BUNDLE_DIR}/glyphs/LICENSE" COPYONLY)

# The palette script of the wallpaper engine.
configure_file("${CMAKE_CURRENT_LIST_DIR}/bundle/lumo-wallpaper.js" "${LUMO_BUNDLE_DIR}/lumo-wallpaper.js" COPYONLY)
