# Compiled-in images of the shell. Nothing is copied into the repository: the images come from Debian's
# packaged sets (famfamfam-flag-png and adwaita-icon-theme, see scripts/install-deps.sh) and are listed in a
# resource file that CMake writes at configure time with an alias per image, so the program asks for
# ":/icons/<name>" and ":/resources/flags/<code>.png" and never for a packaged path.
#
# quorvane_add_images(<target>) compiles the images into <target>, a shared library: they are registered when
# the library loads, so a program that calls into the library needs no start-up call. A program that only reads
# the images (the resource test) names them with Q_INIT_RESOURCE, which also makes the library load.

set(QUORVANE_FLAGS_DIR "/usr/share/flags/countries/16x11" CACHE PATH "The packaged 16x11 country flags")
set(QUORVANE_ICON_DIR "/usr/share/icons/Adwaita/16x16" CACHE PATH "The packaged 16x16 icon theme")

# Icon name the program uses -> image of the theme (relative to QUORVANE_ICON_DIR). The theme's
# 16-pixel images are mostly rendered symbolic icons, which Qt reads without an SVG plugin.
#   offline_icon, online_icon   the application, window and tray icon when logged out and logged in
#   away_icon                   the away status of the status button
#   offline_dot_icon,           a private chat tab's user offline / online
#   online_dot_icon
#   alert_icon                  a failed connection in a share-browsing tab
#   add_user_icon,              adding a user to / removing one from the user list
#   remove_user_icon
#   browse_icon                 browsing a user's shared files; an arrived share list
#   chat_icon                   a private chat line
#   download_icon, upload_icon  a single download / upload
#   downloads_icon              a completed folder download or all downloads from a user
#   transfer_icon               the transfers view
#   note_icon, empty_note_icon  a user with a note / the note editor of a user without one
#   room_icon                   the room list and room tabs
#   users_icon                  the user list
#   search_icon                 searching
#   wishlist_icon               new wish-list results
#   back_icon, forward_icon     going back and forward in a browsed folder tree
set(QUORVANE_ICONS
  offline_icon      status/user-offline-symbolic.symbolic.png
  online_icon       status/user-available-symbolic.symbolic.png
  away_icon         status/user-away-symbolic.symbolic.png
  offline_dot_icon  status/user-idle-symbolic.symbolic.png
  online_dot_icon   actions/media-record-symbolic.symbolic.png
  alert_icon        status/dialog-warning-symbolic.symbolic.png
  add_user_icon     actions/contact-new-symbolic.symbolic.png
  remove_user_icon  actions/list-remove-symbolic.symbolic.png
  browse_icon       places/folder-remote.png
  chat_icon         actions/chat-message-new-symbolic.symbolic.png
  download_icon     actions/go-down-symbolic.symbolic.png
  downloads_icon    places/folder-download.png
  upload_icon       actions/go-up-symbolic.symbolic.png
  transfer_icon     status/network-transmit-receive-symbolic.symbolic.png
  note_icon         legacy/accessories-text-editor-symbolic.symbolic.png
  empty_note_icon   actions/document-new-symbolic.symbolic.png
  room_icon         legacy/system-users-symbolic.symbolic.png
  users_icon        legacy/user-info-symbolic.symbolic.png
  search_icon       actions/edit-find-symbolic.symbolic.png
  wishlist_icon     status/starred-symbolic.symbolic.png
  back_icon         actions/go-previous-symbolic.symbolic.png
  forward_icon      actions/go-next-symbolic.symbolic.png
)

function(quorvane_add_images target)
  # Flags: every "<code>.png" of the set keeps its name, the lower-case code the server sends with a user
  # (two letters, plus the set's few regions such as "england" or "europeanunion"). The set's own sample
  # image "fam.png" is no country and stays out.
  file(GLOB _flags "${QUORVANE_FLAGS_DIR}/*.png")
  list(FILTER _flags EXCLUDE REGEX "/fam\\.png$")
  list(LENGTH _flags _flag_count)
  if(_flag_count LESS 200)
    message(FATAL_ERROR "Country flags missing in ${QUORVANE_FLAGS_DIR}: run scripts/install-deps.sh")
  endif()
  foreach(_flag ${_flags})
    get_filename_component(_name ${_flag} NAME)
    set_source_files_properties(${_flag} PROPERTIES QT_RESOURCE_ALIAS ${_name})
  endforeach()
  qt_add_resources(${target} quorvane_flags PREFIX "/resources/flags" FILES ${_flags})

  set(_icons ${QUORVANE_ICONS})
  set(_files)
  while(_icons)
    list(POP_FRONT _icons _alias _image)
    set(_file "${QUORVANE_ICON_DIR}/${_image}")
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "Icon ${_alias} missing: ${_file} (run scripts/install-deps.sh)")
    endif()
    # One packaged file serves one name: an alias is a property of the file.
    if(_file IN_LIST _files)
      message(FATAL_ERROR "Icon ${_image} mapped twice; give ${_alias} an image of its own")
    endif()
    list(APPEND _files ${_file})
    set_source_files_properties(${_file} PROPERTIES QT_RESOURCE_ALIAS ${_alias})
  endwhile()
  qt_add_resources(${target} quorvane_icons PREFIX "/icons" FILES ${_files})
endfunction()
