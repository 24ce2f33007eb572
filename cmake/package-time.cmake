# Read by cpack just before it packs (CPACK_PROJECT_CONFIG_FILE). Every time
# stamp in the package is SOURCE_DATE_EPOCH: the date of the source's last
# commit, so that two builds of one commit give the same bytes whenever they
# run. A SOURCE_DATE_EPOCH the caller set wins; outside a git checkout the
# date of the changelog's newest entry stands in.

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(cmtjoin_epoch "")
  if(CPACK_CMTJOIN_GIT)
    execute_process(COMMAND ${CPACK_CMTJOIN_GIT} -C ${CPACK_CMTJOIN_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE cmtjoin_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT cmtjoin_epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_CMTJOIN_CHANGELOG} -STimestamp
      OUTPUT_VARIABLE cmtjoin_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${cmtjoin_epoch}")
endif()
