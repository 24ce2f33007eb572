# Run by cpack once the package is made (CPACK_POST_BUILD_SCRIPTS). CMake's
# DEB generator copies the modes of the three files it wrote (debian-binary,
# control.tar.gz, data.tar.xz) into the package's ar headers, so they follow
# the umask of whoever ran cpack: 0664 under a umask of 002, 0644 under 022.
# Each member gets 0644 here, as dpkg-deb writes them, so that a user's build
# and root's give the same bytes. Only the eight mode bytes of each 60-byte
# header change; the members' sizes and contents stay as they are.

set(cmtjoin_ar_modes [=[
open(my $deb, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
my ($at, $end) = (8, -s $deb);
while ($at < $end) {
  seek($deb, $at, 0) or die; read($deb, my $header, 60) == 60 or die "$ARGV[0]: cut ar header\n";
  substr($header, 58, 2) eq "`\n" or die "$ARGV[0]: no ar header at $at\n";
  seek($deb, $at + 40, 0) or die; print $deb '100644  ';
  my $size = substr($header, 48, 10) + 0;
  $at += 60 + $size + $size % 2;
}
close($deb) or die "$ARGV[0]: $!\n";
]=])
foreach(cmtjoin_deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND perl -e "${cmtjoin_ar_modes}" "${cmtjoin_deb}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
