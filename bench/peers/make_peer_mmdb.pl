#!/usr/bin/perl
# Writes the ranges of a tor geoip file ("low,high,CC" lines, as the sample
# database is made from) as a MaxMind DB, so that libmaxminddb can be timed
# on the same ranges: usage: make_peer_mmdb.pl GEOIP OUTPUT
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($geoip, $output) = @ARGV;
die "usage: $0 GEOIP OUTPUT\n" unless defined $output;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 4,
    record_size              => 28,
    database_type            => 'JorvIP-Peer-Country',
    languages                => ['en'],
    description              => { en => 'tor geoip ranges' },
    map_key_type_callback    => sub { $_[0] eq 'country' ? 'map' : 'utf8_string' },
    remove_reserved_networks => 0,
);

sub dotted { return join '.', unpack 'C4', pack 'N', shift }

open my $in, '<', $geoip or die "$geoip: $!\n";
while (my $line = <$in>) {
    next if $line =~ /^#/;
    chomp $line;
    my ($low, $high, $code) = split /,/, $line;
    next unless defined $code;
    $tree->insert_range(dotted($low), dotted($high), { country => { iso_code => $code } });
}
close $in;

open my $out, '>:raw', "$output.tmp" or die "$output.tmp: $!\n";
$tree->write_tree($out);
close $out or die "$output.tmp: $!\n";
rename "$output.tmp", $output or die "$output: $!\n";
