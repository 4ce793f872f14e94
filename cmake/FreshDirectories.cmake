# Removes and recreates the directories of the list DIRS.
#   cmake "-DDIRS=<dir>;<dir>" -P FreshDirectories.cmake
file(REMOVE_RECURSE ${DIRS})
file(MAKE_DIRECTORY ${DIRS})
